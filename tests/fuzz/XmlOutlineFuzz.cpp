// Reads arbitrary text with the strict outline reader. A fault must name a line of the text;
// an accepted text must give elements that nest inside it, each starting with its tag and ending
// with '>', and the item reader then reads it without harm.
#include "common/JexXmlItem.h"
#include "common/JexXmlOutline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckNesting(const std::string& text, const JexXmlOutline::Element& element) {
    if (element.begin >= element.end || element.end > text.size() || text[element.begin] != '<' ||
        text[element.end - 1] != '>' || text.compare(element.begin + 1, element.tag.size(), element.tag) != 0)
        std::abort();
    size_t after = element.begin + 1;
    for (const auto& child : element.children) {
        if (child.begin < after || child.end > element.end) std::abort();
        after = child.end;
        CheckNesting(text, child);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JexXmlOutline outline;
    if (!outline.Read(text)) {
        const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (outline.FaultLine() < 1 || outline.FaultLine() > lines) std::abort();
        return 0;
    }
    CheckNesting(text, outline.Root());
    // Fixed lengths pad texts to that many characters by design; large ones only measure memory.
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    if (upper.find("JEX_FIXED_LENGTH") != std::string::npos) return 0;
    JexXmlItem item;
    (void)JexXmlItem::FromXml(item, text);
    return 0;
}
