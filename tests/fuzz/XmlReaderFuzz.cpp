// Reads arbitrary text as the XML text form of a data item, writes what was read in both
// variants and reads the typed text once more.
#include "common/JexXmlItem.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JexXmlItem item;
    item.SetXmlText(std::string(reinterpret_cast<const char*>(data), size));
    const std::string typed = item.GetXmlText();
    (void)item.GetPlainXmlText();
    (void)item.ToString();
    JexXmlItem again;
    (void)JexXmlItem::FromXml(again, typed);
    (void)again.GetXmlText();
    return 0;
}
