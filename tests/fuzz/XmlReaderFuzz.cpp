// Reads arbitrary text as the XML text form of a data item, writes what was read in both
// variants and reads the typed text once more.
#include "common/JexXmlItem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A fixed length pads a text to that many characters by design, so a fixed-length attribute
// with a large number asks for gigabytes. Such inputs are left out: they only measure memory.
bool AsksForHugeText(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (upper.find("JEX_FIXED_LENGTH") == std::string::npos) return false;
    int digits = 0;
    for (const char c : text) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits >= 6) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (AsksForHugeText(text)) return 0;
    JexXmlItem item;
    item.SetXmlText(text);
    const std::string typed = item.GetXmlText();
    (void)item.GetPlainXmlText();
    (void)item.ToString();
    JexXmlItem again;
    (void)JexXmlItem::FromXml(again, typed);
    (void)again.GetXmlText();
    return 0;
}
