#pragma once
// Names of the item types in the XML text form ("L", "A", "U4", ...), the value of the
// JEX_TYPE attribute. An item of no type has no name.
#include <string_view>

#include "common/JexXmlItem.h"

namespace jexxml {

struct TypeName {
    int code;
    std::string_view name;
};

inline constexpr TypeName TypeNames[] = {
    {JexXmlItem::TypeL, "L"},         {JexXmlItem::TypeA, "A"},   {JexXmlItem::TypeB, "B"},
    {JexXmlItem::TypeBoolean, "BOOLEAN"}, {JexXmlItem::TypeI1, "I1"}, {JexXmlItem::TypeI2, "I2"},
    {JexXmlItem::TypeI4, "I4"},       {JexXmlItem::TypeI8, "I8"}, {JexXmlItem::TypeU1, "U1"},
    {JexXmlItem::TypeU2, "U2"},       {JexXmlItem::TypeU4, "U4"}, {JexXmlItem::TypeU8, "U8"},
    {JexXmlItem::TypeF4, "F4"},       {JexXmlItem::TypeF8, "F8"},
};

// The name of a type code; empty for no type and for codes that are no type.
inline std::string_view NameOfType(int code) {
    for (const TypeName& entry : TypeNames)
        if (entry.code == code) return entry.name;
    return {};
}

// The code whose name equals the text exactly (case-sensitive); A for any other text.
inline int TypeOfName(std::string_view name) {
    for (const TypeName& entry : TypeNames)
        if (entry.name == name) return entry.code;
    return JexXmlItem::TypeA;
}

} // namespace jexxml
