// The reading half's joining of fragments against a writer that only ever starts messages:
// what the partial messages hold stays bounded, and real messages still arrive.
#include "transport/JexMmfBusReassembly.h"
#include "transport/JexMmfBusRecord.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// Outcomes by name in failure messages.
static void PrintTo(JexMmfBusReassembly::Outcome::Kind kind, std::ostream* out) {
    using K = JexMmfBusReassembly::Outcome::Kind;
    *out << (kind == K::Pending ? "Pending" : kind == K::Complete ? "Complete" : "Bad");
}

namespace {

using Kind = JexMmfBusReassembly::Outcome::Kind;
constexpr int kFragment = JexMmfBusRecord::kFragmentSize;

// Hands one fragment to the reassembly as a reader finds it in its buffer.
class Feeder {
public:
    explicit Feeder(JexMmfBusReassembly& reassembly) : reassembly_(reassembly), buffer_(JexMmfBusRecord::kBufferSize) {}

    JexMmfBusReassembly::Outcome Take(const std::string& channelId, int32_t number, int count, int index,
                                      int32_t length, uint64_t now) {
        const std::string data(static_cast<size_t>(length), static_cast<char>('a' + index % 26));
        EXPECT_TRUE(JexMmfBusRecord::Write(buffer_.data(), buffer_.size(), channelId, "M", number, count, index,
                                           reinterpret_cast<const uint8_t*>(data.data()), length));
        return reassembly_.Take(buffer_.data(), buffer_.size(), now);
    }

    // Every fragment of a message with data lengths `lengths`; the outcome of the last.
    JexMmfBusReassembly::Outcome TakeAll(const std::string& channelId, int32_t number,
                                         const std::vector<int32_t>& lengths, uint64_t now) {
        JexMmfBusReassembly::Outcome outcome;
        const int count = static_cast<int>(lengths.size());
        for (int index = 1; index <= count; ++index) {
            outcome = Take(channelId, number, count, index, lengths[size_t(index - 1)], now);
            if (outcome.kind != Kind::Pending) return outcome;
        }
        return outcome;
    }

private:
    JexMmfBusReassembly& reassembly_;
    std::vector<uint8_t> buffer_;
};

} // namespace

TEST(MmfBusReassembly, AFloodOfFirstFragmentsKeepsOnlyTheNewestAndAMessageInBetweenArrives) {
    JexMmfBusReassembly reassembly;
    Feeder feeder(reassembly);
    const uint64_t now = 10000;
    const size_t limit = JexMmfBusReassembly::kMaxPartial;
    const int flood = 3 * static_cast<int>(limit);

    // A real message of three fragments goes on while a writer, past the bound already, starts
    // message after message; its fragments come a score of those apart.
    int legitIndex = 1;
    for (int i = 0; i < flood; ++i) {
        if (i >= int(limit) && i % 20 == 5 && legitIndex <= 3) {
            auto outcome = feeder.Take("Legit", 7, 3, legitIndex, legitIndex < 3 ? kFragment : 100, now);
            EXPECT_EQ(outcome.kind, legitIndex < 3 ? Kind::Pending : Kind::Complete) << "fragment " << legitIndex;
            if (legitIndex == 3) {
                EXPECT_EQ(outcome.channelId, "Legit");
                EXPECT_EQ(outcome.data.size(), size_t(2 * kFragment + 100));
            }
            ++legitIndex;
        }
        EXPECT_EQ(feeder.Take("Flood", 1000 + i, 2, 1, kFragment, now).kind, Kind::Pending);
        ASSERT_LE(reassembly.PartialCount(), limit) << "after first fragment " << i;
    }
    EXPECT_EQ(legitIndex, 4);
    EXPECT_EQ(reassembly.PartialCount(), limit);
    EXPECT_EQ(reassembly.HeldBytes(), int64_t(limit) * kFragment);

    // The oldest were dropped, the newest are kept.
    EXPECT_EQ(feeder.Take("Flood", 1000, 2, 2, 1, now).kind, Kind::Bad);
    auto newest = feeder.Take("Flood", 1000 + flood - 1, 2, 2, 1, now);
    EXPECT_EQ(newest.kind, Kind::Complete);
    EXPECT_EQ(newest.data.size(), size_t(kFragment + 1));

    // After the flood, with the partial messages still held, a message arrives whole.
    auto after = feeder.TakeAll("After", 8, {kFragment, kFragment, 5}, now);
    EXPECT_EQ(after.kind, Kind::Complete);
    EXPECT_EQ(after.data.size(), size_t(2 * kFragment + 5));
    EXPECT_LE(reassembly.PartialCount(), limit);

    // What went stale holds nothing any more.
    reassembly.DropStale(now + JexMmfBusReassembly::kStaleAfter + JexMmfBusReassembly::kStaleCheckPeriod + 1);
    EXPECT_EQ(reassembly.PartialCount(), 0u);
    EXPECT_EQ(reassembly.HeldBytes(), 0);
}

TEST(MmfBusReassembly, APartialMessageThatWouldTakeTheHeldBytesPastTheBoundIsRefused) {
    // The bound is set to four fragments here; by default it is the size limit of one message.
    const int64_t bound = 4 * int64_t(kFragment);
    struct Case {
        const char* name;
        bool otherHeld; // another message holds one fragment meanwhile
        std::vector<int32_t> lengths;
        Kind kind;
    };
    const Case cases[] = {
        {"fits beside another", true, {kFragment, kFragment, 100}, Kind::Complete},
        {"past the bound beside another", true, {kFragment, kFragment, kFragment, 10}, Kind::Bad},
        {"as large as the bound, alone", false, {kFragment, kFragment, kFragment, kFragment, 0}, Kind::Complete},
        {"past the bound, alone", false, {kFragment, kFragment, kFragment, kFragment, 1}, Kind::Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JexMmfBusReassembly reassembly(JexMmfBusReassembly::kMaxPartial, bound);
        Feeder feeder(reassembly);
        const uint64_t now = 10000;
        if (c.otherHeld) {
            ASSERT_EQ(feeder.Take("Other", 1, 2, 1, kFragment, now).kind, Kind::Pending);
        }
        const int64_t other = c.otherHeld ? kFragment : 0;

        auto outcome = feeder.TakeAll("Big", 2, c.lengths, now);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.channelId, "Big");
        EXPECT_LE(reassembly.HeldBytes(), bound);
        // Whatever became of it, the message holds nothing any more, and the other one is intact.
        EXPECT_EQ(reassembly.HeldBytes(), other);
        EXPECT_EQ(reassembly.PartialCount(), c.otherHeld ? 1u : 0u);
        if (c.otherHeld) {
            auto rest = feeder.Take("Other", 1, 2, 2, 3, now);
            EXPECT_EQ(rest.kind, Kind::Complete);
            EXPECT_EQ(rest.data.size(), size_t(kFragment + 3));
            EXPECT_EQ(reassembly.HeldBytes(), 0);
        }
    }
}
