#pragma once
// The message templates of a typed bus end, read from XML text: the root element holds one
// element per template, whose attribute "Name" names it and whose first child is the template
// (by convention <Messages><Item Name="X"><Message>...</Message></Item>...</Messages>).
// Tag names are not looked at. Names are compared byte for byte.
#include "common/JexXmlItem.h"

#include <map>
#include <mutex>
#include <string>

class JexMmfMessageTemplates {
public:
    // Rebuilds the templates from the text. A later template of the same name replaces an
    // earlier one; one whose name is empty (after trimming blanks and zero bytes) is skipped.
    // A malformed text yields fewer templates, without a message.
    void SetXmlText(const std::string& text);
    // A copy of the named template; an empty item when there is none.
    JexXmlItem Load(const std::string& name) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, JexXmlItem> templates_;
};
