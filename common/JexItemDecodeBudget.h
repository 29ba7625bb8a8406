#pragma once
// What decoding one message may make of its bytes. A message names its list counts itself, and
// lists nest: trusted, a few hundred kilobytes could claim gigabytes of items. So one budget
// holds for the whole message, however its lists nest:
//   - items: every item takes at least kMinItemBytes of the message, so the whole tree holds
//     at most that many items; a list takes its count from the budget when it begins, so the
//     counts of all lists together must be backed by the message's bytes;
//   - memory: what the tree takes beyond the data bytes it copies (the items themselves, their
//     value buffers, attributes and long texts) stays within a fixed cap.
// A decoder takes from the budget before it allocates anything and fails once the budget is
// spent. A list's room is taken whole when it begins (so its children never move), and each
// child is made only when it is decoded.
#include "common/JexXmlItem.h"

#include <cstdint>
#include <string>

class JexItemDecodeBudget {
public:
    // Smallest encoding of an item: tag length, attribute count, format byte, one length byte.
    static constexpr int64_t kMinItemBytes = 4;
    // Memory a decoded tree may take beyond its data bytes. The largest message a server sends,
    // the full set of 100,000 ports, takes about a fifth of it.
    static constexpr int64_t kMaxTreeBytes = 200ll * 1024 * 1024;

    // For a message of that many bytes; the root item exists already.
    explicit JexItemDecodeBudget(int64_t encodedBytes, int64_t maxTreeBytes = kMaxTreeBytes);

    // Room in the list for count children, taken from both budgets; false, with nothing
    // reserved, when either would be passed or there is no memory.
    bool ReserveChildren(JexXmlItem& list, int64_t count);
    // Memory about to be allocated; false when it would pass the cap.
    bool TakeMemory(int64_t bytes);

    // What an item costs beyond its place in its parent's list: a value item's first buffer.
    static int64_t ItemCost(int type);
    // What a text of that length costs beyond its place (short texts live inside the string).
    static int64_t TextCost(size_t length);
    // What one attribute costs, its texts included (taken whole, also when it replaces one).
    static int64_t AttributeCost(size_t nameLength, size_t valueLength);

    int64_t ItemsLeft() const { return itemsLeft_; }
    int64_t MemoryLeft() const { return memoryLeft_; }

private:
    int64_t itemsLeft_;
    int64_t memoryLeft_;
};
