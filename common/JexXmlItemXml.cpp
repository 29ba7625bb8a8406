// Placeholder until the XML text form of the data item lands; that work replaces this file.
#include "common/JexXmlItem.h"

std::string JexXmlItem::GetXmlText() const { return std::string(); }
std::string JexXmlItem::GetPlainXmlText() const { return std::string(); }
void JexXmlItem::SetXmlText(const std::string&) {}
void JexXmlItem::LoadFromFile(const std::string&) {}
void JexXmlItem::ToXml(const JexXmlItem&, std::string&, const std::string&, bool) {}
bool JexXmlItem::FromXml(JexXmlItem&, const std::string&) { return false; }
