#pragma once
// The reading half of a shared-memory bus end: takes the record out of its read buffer and
// joins the fragments of longer messages. Fragments of one message carry the same channel id,
// message id, message number and count and must come with indexes 1, 2, 3 ... in order; the
// fragments of messages from several writers may interleave. A partial message that gets no
// fragment for 3000 ms is dropped at the next clean-up. Used by the worker thread only.
//
// Any process that may open the bus can write into the read buffer, so what partial messages
// hold is bounded, not only each message: a first fragment that finds kMaxPartial messages
// partial drops the one idle longest (writers sharing a buffer interleave a few messages, not
// dozens), and a fragment that would take the bytes held by all partial messages past
// kMaxHeldBytes has its message refused as bad data, as one past the size limit is. A
// message of the largest size still arrives while nothing else is held.
#include "transport/JexMmfBusRecord.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

class JexMmfBusReassembly {
public:
    static constexpr int64_t kStaleAfter = 3000;       // ms without a fragment
    static constexpr int64_t kStaleCheckPeriod = 1000; // ms between clean-ups
    // Most room taken at once for a message whose first fragment announces it.
    static constexpr int64_t kReserveLimit = int64_t(64) << 20;
    // Most partial messages held at once, and most bytes they hold together.
    static constexpr size_t kMaxPartial = 64;
    static constexpr int64_t kMaxHeldBytes = JexMmfBusRecord::kMaxMessageSize;

    // The bounds may be set lower (for tests; a bound above the size limit is of no use).
    explicit JexMmfBusReassembly(size_t maxPartial = kMaxPartial, int64_t maxHeldBytes = kMaxHeldBytes)
        : maxPartial_(maxPartial), maxHeldBytes_(maxHeldBytes) {}

    struct Outcome {
        enum class Kind { Pending, Complete, Bad };
        Kind kind = Kind::Pending;
        std::string channelId;
        std::string messageId;
        std::string data;           // Complete: the whole message
        bool singleFragment = false; // Complete: the message came in one fragment
    };

    // Takes the record in buffer[0, size), whose full flag the caller has cleared. now is the
    // tick count widened to 64 bits. A record that cannot be read, or a fragment that fits no
    // partial message, is Bad; its data is dropped.
    Outcome Take(const uint8_t* buffer, size_t size, uint64_t now);

    // Drops partial messages idle for kStaleAfter ms or more; runs at most once per
    // kStaleCheckPeriod ms.
    void DropStale(uint64_t now);
    // The tick count from which DropStale will drop something, unless a fragment comes first;
    // UINT64_MAX while no message is partial.
    uint64_t NextDropDue() const;

    size_t PartialCount() const { return partial_.size(); }
    // The data bytes the partial messages hold together.
    int64_t HeldBytes() const { return heldBytes_; }

private:
    struct ReadingDataItem {
        std::string channelId;
        std::string messageId;
        int32_t number = 0;
        int count = 0;
        int nextIndex = 1;
        std::string data;
        uint64_t lastActivity = 0;
    };

    using Partial = std::list<ReadingDataItem>;
    Partial::iterator Drop(Partial::iterator it);

    const size_t maxPartial_;
    const int64_t maxHeldBytes_;
    Partial partial_; // idle longest first
    int64_t heldBytes_ = 0;
    uint64_t lastStaleCheck_ = 0;
};
