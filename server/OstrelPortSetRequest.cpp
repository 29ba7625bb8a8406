/*
 * Builds and reads PortSetRequest messages as item trees copied from a template parsed once at
 * construction. The table-value variants leave out invalid ports and keep values to their low 16
 * bits.
 */
#include "server/OstrelPortSetRequest.h"

#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTableLayout.h"

namespace {

constexpr char kPortSetList[] = "PortSetList";

} // namespace

OstrelPortSetRequest::OstrelPortSetRequest() {
    template_.SetXmlText(ostrel::PortSetRequestTemplateText());
    // The list's first child serves as the model entry that Build copies for every port.
    portTemplate_ = template_.Item(kPortSetList).GetItem(0);
}

JexXmlItem OstrelPortSetRequest::Build(const OstrelPortValues& values) const {
    JexXmlItem message(template_);
    JexXmlItem& list = message.Item(kPortSetList);
    // SetCount sizes the list first, so an empty map leaves no entries; each child is then
    // replaced by the model and filled.
    list.SetCount(static_cast<int>(values.size()));
    int index = 0;
    for (const auto& [port, value] : values) {
        JexXmlItem& entry = list.GetItem(index++);
        entry = portTemplate_;
        entry.GetItem(0).SetU4Value(port);
        entry.GetItem(1).SetU4Value(value);
    }
    return message;
}

OstrelPortValues OstrelPortSetRequest::Read(JexXmlItem& message) {
    OstrelPortValues values;
    const JexXmlItem& list = message.Item(kPortSetList);
    // A PortSetList that is not a list reads as empty.
    const int count = list.GetType() == JexXmlItem::TypeL ? list.GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const JexXmlItem& entry = list.ChildAt(i);
        values[entry.ChildAt(0).GetU4Value()] = entry.ChildAt(1).GetU4Value();
    }
    return values;
}

JexXmlItem OstrelPortSetRequest::BuildTableValues(const OstrelTablePortValues& values) const {
    OstrelPortValues wire;
    for (const auto& [port, value] : values)
        if (ostrel::port_table::IsValidPort(port))
            wire.emplace_hint(wire.end(), static_cast<uint32_t>(port), static_cast<uint32_t>(value) & 0xFFFFu);
    return Build(wire);
}

OstrelTablePortValues OstrelPortSetRequest::ReadTableValues(JexXmlItem& message) {
    OstrelTablePortValues values;
    for (const auto& [port, value] : Read(message))
        if (ostrel::port_table::IsValidPort(port)) values.emplace_hint(values.end(), static_cast<int>(port), static_cast<int>(value & 0xFFFFu));
    return values;
}

bool OstrelPortSetRequest::IsPortSetRequest(JexXmlItem& message) {
    return message.ItemExists("Name") && message.ItemExists(kPortSetList) &&
           ostrel::ReadTextField(message, "Name") == ostrel::kPortSetRequest;
}
