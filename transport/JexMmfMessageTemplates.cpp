/*
 * Parses template XML into a map keyed by name, under a lock, and hands out copies by name.
 */
#include "transport/JexMmfMessageTemplates.h"

#include "common/StringUtils.h"

void JexMmfMessageTemplates::SetXmlText(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    // Clearing before parsing means a failed parse never mixes old templates with new ones.
    templates_.clear();
    try {
        JexXmlItem root;
        root.SetXmlText(text);
        for (int i = 0; i < root.GetCount(); ++i) {
            JexXmlItem& item = root.GetItem(i);
            std::string name = Trim(item.GetAttribute("Name"), '\0');
            if (name.empty()) continue;
            templates_[name] = item.GetItem(0);
        }
    } catch (...) {
        // The templates read so far stay.
    }
}

JexXmlItem JexMmfMessageTemplates::Load(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = templates_.find(name);
    // Returned by value, so the caller may fill in the message without touching the stored
    // template.
    return it == templates_.end() ? JexXmlItem() : it->second;
}
