/*
 * Reads an XML configuration file strictly: the outline must accept the text as well formed before
 * it is parsed into the item.
 */
#include "config/XmlFileReading.h"

#include "common/FileUtils.h"
#include "common/JexXmlOutline.h"
#include "platform/SystemErrorText.h"

#include <cerrno>

namespace config {

std::string ReadXmlFile(const std::string& path, JexXmlItem& root) {
    std::string text;
    if (!TryReadFileToString(path, text)) {
        const int error = errno;
        return "cannot be read: " + (error == EINVAL ? std::string("no regular file") : platform::SystemErrorText(error));
    }
    // An empty file returns no reason and leaves root untouched.
    if (text.empty()) return std::string();
    JexXmlOutline outline;
    if (!outline.Read(text)) return outline.FaultText();
    if (!JexXmlItem::FromXml(root, text)) return "line 1: its elements cannot be read as data items";
    return std::string();
}

} // namespace config
