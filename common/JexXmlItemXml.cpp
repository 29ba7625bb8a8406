// The XML text form of the data item: the item's members that write, read and load it.
#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/JexXmlReader.h"
#include "common/JexXmlWriter.h"
#include "common/StringUtils.h"

// Leading and trailing white space of the writer's output is trimmed away.
std::string JexXmlItem::GetXmlText() const {
    std::string out;
    ToXml(*this, out, std::string(), false);
    return Trim(out);
}

std::string JexXmlItem::GetPlainXmlText() const {
    std::string out;
    ToXml(*this, out, std::string(), true);
    return Trim(out);
}

// The result of FromXml is discarded, so a failed parse is not reported here.
void JexXmlItem::SetXmlText(const std::string& text) {
    if (IsNull()) return;
    FromXml(*this, text);
}

void JexXmlItem::LoadFromFile(const std::string& path) {
    // A missing file or an empty one leaves the item unchanged.
    if (IsNull() || !FileExists(path)) return;
    const std::string text = ReadFileToString(path);
    if (!text.empty()) SetXmlText(text);
}

void JexXmlItem::ToXml(const JexXmlItem& item, std::string& out, const std::string& indentation,
                       bool plain) {
    // The writer receives the attributes and children directly, so items with no Extras pass the
    // shared empty map.
    JexXmlWriter(out, indentation, plain).Write(item, item.Attributes(), item.children_);
}

bool JexXmlItem::FromXml(JexXmlItem& item, const std::string& text) {
    return JexXmlReader::Read(item, text);
}
