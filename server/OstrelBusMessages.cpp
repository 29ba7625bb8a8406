/*
 * Builds the bus ids and the fixed template texts of the typed messages by joining strings, and
 * reads fields back out of a parsed message body. Field wraps a value in an element carrying its
 * JEX_TYPE, and MessageText puts the name and the fields inside a "Message" list. Each template
 * function builds its text once, into a function-local static, and returns a reference to it. The
 * server's and the client's wrapped forms reuse BinarySetRequestTemplateText, so all three carry
 * the same fields.
 */
#include "server/OstrelBusMessages.h"

#include "common/JexXmlItem.h"

namespace ostrel {

namespace {

// Nothing is escaped; every call shown passes literal tags, types and values.
std::string Field(const char* tag, const char* type, const char* value) {
    return std::string("<") + tag + " JEX_TYPE=\"" + type + "\">" + value + "</" + tag + ">";
}

std::string MessageText(const char* name, const std::string& fields) {
    return std::string("<Message JEX_TYPE=\"L\"><Name>") + name + "</Name><BinaryData JEX_TYPE=\"L\">" +
           fields + "</BinaryData></Message>";
}

// The cycle-time form appends "CycleTime" after "IsWarning", so both forms share the first three
// fields in the same order.
std::string StatusFields(bool withCycleTime) {
    std::string fields = Field("DeviceId", "U4", "1") + Field("IsConnected", "U4", "0") +
                         Field("IsWarning", "U4", "0");
    if (withCycleTime) fields += Field("CycleTime", "U4", "0");
    return fields;
}

} // namespace

// The name is used unchanged: "PLANT" gives "PLANT_MMFEVENT".
std::string ServerBusId(const std::string& serverName) { return serverName + "_MMFEVENT"; }

std::string DeviceBusId(const std::string& serverName, const std::string& deviceName) {
    return serverName + "_JEXOSTRELDEVICE_" + deviceName;
}

// The text is built on the first call; C++ makes that initialisation thread-safe, and later calls
// share the same string. "Data" starts with no bytes.
const std::string& BinarySetRequestTemplateText() {
    static const std::string text =
        MessageText(kBinarySetRequest, Field("DeviceId", "U4", "1") + Field("Port", "U4", "1") +
                                           Field("WordLength", "U4", "1") + Field("Data", "B", ""));
    return text;
}

const std::string& BinaryGetRequestTemplateText() {
    static const std::string text =
        MessageText(kBinaryGetRequest, Field("DeviceId", "U4", "1") + Field("Port", "U4", "1"));
    return text;
}

const std::string& DeviceStatusUpdateTemplateText() {
    static const std::string text = MessageText(kDeviceStatusUpdate, StatusFields(false));
    return text;
}

const std::string& DeviceStatusUpdateWithCycleTimeTemplateText() {
    static const std::string text = MessageText(kDeviceStatusUpdate, StatusFields(true));
    return text;
}

const std::string& PortSetRequestTemplateText() {
    static const std::string text =
        std::string("<Message JEX_TYPE=\"L\"><Name>") + kPortSetRequest +
        "</Name><PortSetList JEX_TYPE=\"L\"><Port JEX_TYPE=\"L\">" + Field("ID", "U4", "1") +
        Field("Value", "U4", "1") + "</Port></PortSetList></Message>";
    return text;
}

// The inner message is BinarySetRequestTemplateText itself, so a change to its fields reaches this
// wrapper and the client list too.
const std::string& ServerBinarySetTemplateText() {
    static const std::string text = std::string("<Item Name=\"") + kBinarySetRequest + "\" JEX_TYPE=\"L\">" +
                                    BinarySetRequestTemplateText() + "</Item>";
    return text;
}

const std::string& ClientMessageListText() {
    static const std::string text = std::string("<Messages JEX_TYPE=\"L\"><Item Name=\"") + kBinarySetRequest +
                                    "\" JEX_TYPE=\"L\">" + BinarySetRequestTemplateText() +
                                    "</Item><Item Name=\"" + kBinaryGetRequest + "\" JEX_TYPE=\"L\">" +
                                    BinaryGetRequestTemplateText() + "</Item></Messages>";
    return text;
}

namespace {
// The process-wide "PortSetRequest" template is built while the program starts, before main
// runs, like the process-wide server name.
[[maybe_unused]] const std::string& portSetRequestBuiltAtStart = PortSetRequestTemplateText();
} // namespace

// A missing field or one without a 32-bit element reads as 0.
uint32_t ReadU4Field(JexXmlItem& body, const std::string& tag) { return body.Item(tag).GetU4(0); }

std::string ReadTextField(JexXmlItem& body, const std::string& tag) {
    JexXmlItem& field = body.Item(tag);
    // Only an "A" item is turned into text; any other type gives an empty name and is never
    // converted.
    return field.GetType() == JexXmlItem::TypeA ? field.ToString() : std::string();
}

std::string ReadBytesField(JexXmlItem& body, const std::string& tag) {
    JexXmlItem& field = body.Item(tag);
    const uint8_t* data = field.GetData();
    // A zero or negative length returns empty before the cast to size_t, so a negative length can
    // never become a huge copy.
    if (data == nullptr || field.GetDataLength() <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(field.GetDataLength()));
}

} // namespace ostrel
