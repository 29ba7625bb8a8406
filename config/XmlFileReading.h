#pragma once
// A configuration file of XML text read whole into a data item, or refused with the reason.
#include "common/JexXmlItem.h"

#include <string>

namespace config {

// Reads the file at path into root. An empty file reads as nothing; any other text must be one
// whole, well-formed element, since a file read in part would lose what was not read. Empty when
// read, else why not.
std::string ReadXmlFile(const std::string& path, JexXmlItem& root);

} // namespace config
