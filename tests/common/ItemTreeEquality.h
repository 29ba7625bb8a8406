#pragma once
// Deep comparison of two data item trees for the tests: type, tag, attributes, CDATA
// texts, fixed length, count, data bytes and children, with the path of the first
// difference in the failure message.
#include "common/JexXmlItem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace itemtest {

inline std::string DescribeDifference(const JexXmlItem& a, const JexXmlItem& b,
                                      const std::string& path) {
    const std::string at = path + "/" + a.GetTagName();
    if (a.GetType() != b.GetType())
        return at + ": type " + std::to_string(a.GetType()) + " vs " +
               std::to_string(b.GetType());
    if (a.GetTagName() != b.GetTagName()) return at + ": tag vs " + b.GetTagName();
    if (a.GetAttributes() != b.GetAttributes()) return at + ": attributes differ";
    if (a.GetCDataTexts() != b.GetCDataTexts()) return at + ": CDATA texts differ";
    if (a.GetFixedLength() != b.GetFixedLength()) return at + ": fixed length differs";
    if (a.GetCount() != b.GetCount())
        return at + ": count " + std::to_string(a.GetCount()) + " vs " +
               std::to_string(b.GetCount());
    if (a.GetDataLength() != b.GetDataLength()) return at + ": data length differs";
    if (a.GetDataLength() > 0 &&
        (a.GetData() == nullptr || b.GetData() == nullptr ||
         std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetDataLength())) != 0))
        return at + ": data bytes differ";
    if (a.GetType() == JexXmlItem::TypeL) {
        // GetItem would grow the list; both counts are equal and in range here.
        for (int i = 0; i < a.GetCount(); ++i) {
            std::string inner = DescribeDifference(const_cast<JexXmlItem&>(a).GetItem(i),
                                                   const_cast<JexXmlItem&>(b).GetItem(i),
                                                   at + "[" + std::to_string(i) + "]");
            if (!inner.empty()) return inner;
        }
    }
    return std::string();
}

inline ::testing::AssertionResult ItemsEqual(const JexXmlItem& a, const JexXmlItem& b) {
    std::string difference = DescribeDifference(a, b, "");
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

} // namespace itemtest
