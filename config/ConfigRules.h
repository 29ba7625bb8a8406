#pragma once
// Value rules shared by the readers of the configuration files (the main form's reader and the
// server object's own reader use the same ones), and the check of names that end up in paths,
// process names and kernel-object names.
#include <cstdint>
#include <optional>
#include <string>

class JexXmlItem;

namespace config {

// Port numbers of the shared port table.
constexpr int32_t kPortCount = 100000;
constexpr int32_t kDeviceIdCount = 16;

// Decimal numbers are read by AtoL (common/StringUtils.h).
// "PortNo": decimal, remainder modulo 100000 with the sign of the number kept.
int32_t ReadPortNo(const std::string& text);
// "Extension": decimal; 0 or less reads 1.
int32_t ReadExtension(const std::string& text);
// "DeviceID": decimal, remainder modulo 16 with the sign kept.
int32_t ReadDeviceId(const std::string& text);
// Decimal floating-point number: optional leading white space, an optional sign, digits with an
// optional decimal point, then an optional exponent ("e" or "E", optional sign, digits), read up
// to the first character that does not fit; text without digits reads 0 ("inf" and "nan"
// included). A value beyond the range of double gives nullopt, never an infinity; one too small
// for it reads 0. The decimal point is always '.', whatever the user's locale.
std::optional<double> ReadDecimalFloat(const std::string& text);

// The time of day a restart hour names, in decimal hours (9.5: 09:30): hour and minute each
// truncated, where a binary fraction a hair short of a whole minute counts as that minute (2.3 h
// is 02:18, though (2.3 - 2) * 60 computes to 17.999...). nullopt outside 00:00 to 23:59.
struct TimeOfDay {
    int hour;
    int minute;
};
std::optional<TimeOfDay> RestartTimeOfDay(double hours);

// A flag of the catalogue: the trimmed text read as a decimal equals 1.
bool ReadOneFlag(const std::string& text);

// The range portNo .. portNo + extension - 1 lies inside the port table (computed in 64 bits).
bool PortRangeFits(int64_t portNo, int64_t extension);

// A port number as the files write it ("%05d"): at least five digits, zeros after a minus sign.
std::string PortNoText(int32_t portNo);

// An element that must hold children counts only when it is a list item.
bool IsList(const JexXmlItem& item);

// A name that may become part of a file name, a process name or a kernel-object name: no path
// separator, no "..", no control character, none of \ / : * ? " < > |. The XML files are
// written without escaping, so this also keeps '"', '<', '>', CR and LF out of them.
bool IsSafeConfigName(const std::string& name);

// A device name that may name the device's own files, "<NAME>.xml" and "<NAME>.ini", in the
// configuration folder: a safe name whose files would be none of the program's own (a device
// named MEMORYDEVICE would write its block file over the catalogue). An empty name is none.
bool IsSafeDeviceName(const std::string& name);

// A value that the configuration files can hold between double quotes: no '"', '<', '>' and no
// control character. The files are written without escaping, and their reader ends a value at
// the first '"' and a tag at the first '>'.
bool IsPlainAttributeText(const std::string& text);

} // namespace config
