#include "common/JexItemDecodeBudget.h"

#include <algorithm>

namespace {

// Characters a string holds without a buffer of its own.
constexpr size_t kShortText = 15;
// A heap block's bookkeeping and rounding.
constexpr int64_t kBlockOverhead = 16;
// A value item's first buffer (ten bytes) as the heap hands it out.
constexpr int64_t kValueBufferCost = 32;
// One attribute: its tree node with two strings, and its share of the item's attribute map.
constexpr int64_t kAttributeCost = 208;

} // namespace

JexItemDecodeBudget::JexItemDecodeBudget(int64_t encodedBytes, int64_t maxTreeBytes)
    : itemsLeft_(std::max<int64_t>(encodedBytes, 0) / kMinItemBytes), memoryLeft_(maxTreeBytes) {}

bool JexItemDecodeBudget::ReserveChildren(JexXmlItem& list, int64_t count) {
    if (count < 0 || count > itemsLeft_) return false;
    if (count == 0) return true;
    if (!TakeMemory(count * static_cast<int64_t>(sizeof(JexXmlItem)) + kBlockOverhead)) return false;
    itemsLeft_ -= count;
    return list.ReserveItems(static_cast<int>(count));
}

bool JexItemDecodeBudget::TakeMemory(int64_t bytes) {
    if (bytes < 0 || bytes > memoryLeft_) return false;
    memoryLeft_ -= bytes;
    return true;
}

int64_t JexItemDecodeBudget::ItemCost(int type) {
    return type == JexXmlItem::TypeL || type == JexXmlItem::TypeNone ? 0 : kValueBufferCost;
}

int64_t JexItemDecodeBudget::TextCost(size_t length) {
    if (length <= kShortText) return 0;
    return (static_cast<int64_t>(length) + 1 + kBlockOverhead + 15) / 16 * 16;
}

int64_t JexItemDecodeBudget::AttributeCost(size_t nameLength, size_t valueLength) {
    return kAttributeCost + TextCost(nameLength) + TextCost(valueLength);
}
