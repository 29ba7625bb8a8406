#pragma once
// The port server's bus ids, message names and message templates.
//
// Block transfers and device status travel as typed messages: clients send "BinarySetRequest"
// and "BinaryGetRequest" to the server on the server bus, the server forwards them to the owning
// device on that device's bus, and devices answer with "DeviceStatusUpdate". Every body is a
// "Message" list holding "Name" and a "BinaryData" list of typed fields; receivers find a field by
// a depth-first search of the whole body, so any nesting around the fields reads the same, and a
// missing field reads as 0.
#include <cstdint>
#include <string>

class JexXmlItem;

namespace ostrel {

inline constexpr char kBinarySetRequest[] = "BinarySetRequest";
inline constexpr char kBinaryGetRequest[] = "BinaryGetRequest";
inline constexpr char kDeviceStatusUpdate[] = "DeviceStatusUpdate";
inline constexpr char kPortSetRequest[] = "PortSetRequest";

// The channel id of requests made by clients, by the server's own text entry and by peers.
inline constexpr char kOstrelChannel[] = "Ostrel";

// Bus ids; the names are used as given (the callers hold them upper-cased).
std::string ServerBusId(const std::string& serverName);
std::string DeviceBusId(const std::string& serverName, const std::string& deviceName);

// Template texts. Each is a "Message" element with the message's initial values.
const std::string& BinarySetRequestTemplateText();
const std::string& BinaryGetRequestTemplateText();
const std::string& DeviceStatusUpdateTemplateText();
// As above, with "CycleTime" after "IsWarning" (the in-process MX device's form).
const std::string& DeviceStatusUpdateWithCycleTimeTemplateText();
// The process-wide "PortSetRequest" template that the TCP links parse.
const std::string& PortSetRequestTemplateText();

// The server's block-write template: the "BinarySetRequest" message wrapped in an "Item"
// element whose attribute "Name" is "BinarySetRequest".
const std::string& ServerBinarySetTemplateText();
// The client's message list, in the form a send-only bus end takes as its templates:
// "Messages" holding one "Item" per message ("BinarySetRequest", "BinaryGetRequest").
const std::string& ClientMessageListText();

// A field of a message body as an unsigned 32-bit number: the first item of that tag found
// depth-first; 0 when there is none or it holds no 32-bit element.
uint32_t ReadU4Field(JexXmlItem& body, const std::string& tag);
// The bytes of a "B" field (empty when missing).
std::string ReadBytesField(JexXmlItem& body, const std::string& tag);
// The text of an "A" field; empty when missing or of another type. Only a text can name a
// message, and the text form of another type is not worked out: for a list, or a long array of
// numbers, one frame of a peer would make it hundreds of megabytes.
std::string ReadTextField(JexXmlItem& body, const std::string& tag);

} // namespace ostrel
