/*
 * Joins shared-memory bus fragments into whole messages under caps on count and bytes. Take parses
 * one record and returns a single-fragment message at once. Otherwise it keeps partial messages in
 * a list, ordered from longest idle to most recently active, and appends each fragment that
 * continues one. heldBytes_ counts the bytes of all partial messages; every removal goes through
 * Drop or subtracts the size itself. DropStale drops idle entries at most once per period, and
 * NextDropDue says when that next pays.
 */
#include "transport/JexMmfBusReassembly.h"

#include "transport/JexMmfBusBufferCache.h"

#include <algorithm>
#include <cstdint>

JexMmfBusReassembly::Outcome JexMmfBusReassembly::Take(const uint8_t* buffer, size_t size, uint64_t now) {
    Outcome outcome;
    JexMmfBusRecord::Fragment fragment;
    const bool readable = JexMmfBusRecord::Parse(buffer, size, fragment);
    // The ids are moved out before the readability check, so a Bad outcome still carries whatever
    // names Parse could read.
    outcome.channelId = std::move(fragment.channelId);
    outcome.messageId = std::move(fragment.messageId);
    if (!readable) {
        outcome.kind = Outcome::Kind::Bad;
        return outcome;
    }
    const char* data = reinterpret_cast<const char*>(buffer + fragment.dataOffset);
    const size_t length = static_cast<size_t>(fragment.dataLength);

    // A one-fragment message never enters the partial list, so heldBytes_ stays unchanged.
    if (fragment.count == 1) {
        outcome.kind = Outcome::Kind::Complete;
        outcome.singleFragment = true;
        outcome.data = JexMmfBusBufferCache::TakeRoom(length);
        outcome.data.append(data, length);
        return outcome;
    }

    // The new entry starts with nextIndex 1, so the loop below matches it and appends this same
    // fragment.
    if (fragment.index == 1) {
        ReadingDataItem item;
        item.channelId = outcome.channelId;
        item.messageId = outcome.messageId;
        item.number = fragment.number;
        item.count = fragment.count;
        // Room for the whole message at once when its first fragment is full, as every fragment
        // of a real message but the last is, and as far as its count can be believed.
        if (fragment.dataLength == JexMmfBusRecord::kFragmentSize)
            item.data = JexMmfBusBufferCache::TakeRoom(static_cast<size_t>(
                std::min<int64_t>(int64_t(fragment.count) * JexMmfBusRecord::kFragmentSize, kReserveLimit)));
        while (!partial_.empty() && partial_.size() >= maxPartial_) Drop(partial_.begin());
        // Appended at the end, the place of most recent activity.
        partial_.push_back(std::move(item));
    }
    for (auto it = partial_.begin(); it != partial_.end(); ++it) {
        if (it->number != fragment.number || it->count != fragment.count || it->nextIndex != fragment.index ||
            it->channelId != outcome.channelId || it->messageId != outcome.messageId)
            continue;
        // The check counts bytes already held. For example, with a 2 MiB bound and 1.5 MiB held, a
        // 1 MiB fragment is refused and its whole message dropped.
        if (static_cast<int64_t>(it->data.size() + length) > JexMmfBusRecord::kMaxMessageSize ||
            heldBytes_ + static_cast<int64_t>(length) > maxHeldBytes_) {
            // More than any message may hold, or than all may hold together: the message is
            // refused.
            Drop(it);
            outcome.kind = Outcome::Kind::Bad;
            return outcome;
        }
        it->data.append(data, length);
        heldBytes_ += static_cast<int64_t>(length);
        ++it->nextIndex;
        it->lastActivity = now;
        partial_.splice(partial_.end(), partial_, it); // now the one idle shortest
        if (fragment.index < fragment.count) return outcome; // Pending
        outcome.kind = Outcome::Kind::Complete;
        // Every appended byte was counted, so the whole message's size leaves the total.
        heldBytes_ -= static_cast<int64_t>(it->data.size());
        outcome.data = std::move(it->data);
        partial_.erase(it);
        return outcome;
    }
    // No match means an out-of-order index, a message never started here, or one already evicted
    // or dropped as stale.
    outcome.kind = Outcome::Kind::Bad;
    return outcome;
}

void JexMmfBusReassembly::DropStale(uint64_t now) {
    if (partial_.empty()) return;
    int64_t d = static_cast<int64_t>(now - lastStaleCheck_);
    if (d < 0) {
        lastStaleCheck_ = 0; // the tick count wrapped
        return;
    }
    if (d <= kStaleCheckPeriod) return;
    lastStaleCheck_ = now;
    for (auto it = partial_.begin(); it != partial_.end();) {
        int64_t e = static_cast<int64_t>(now - it->lastActivity);
        if (e < 0) {
            // A time ahead of now is reset to 0, so later checks measure idleness from 0.
            it->lastActivity = 0;
            ++it;
        } else if (e >= kStaleAfter) {
            it = Drop(it);
        } else {
            ++it;
        }
    }
}

uint64_t JexMmfBusReassembly::NextDropDue() const {
    if (partial_.empty()) return UINT64_MAX;
    uint64_t oldest = UINT64_MAX;
    for (const auto& item : partial_) oldest = std::min(oldest, item.lastActivity);
    // Example: oldest activity at 5000 and last check at 7500 give max(8000, 8501) = 8501, because
    // DropStale skips calls until more than kStaleCheckPeriod has passed.
    return std::max(oldest + kStaleAfter, lastStaleCheck_ + kStaleCheckPeriod + 1);
}

JexMmfBusReassembly::Partial::iterator JexMmfBusReassembly::Drop(Partial::iterator it) {
    heldBytes_ -= static_cast<int64_t>(it->data.size());
    return partial_.erase(it);
}
