/*
 * Turns configuration text into values. Decimals read through AtoL are folded into the port table
 * or the device id range. Decimal floats are parsed by hand, then handed to from_chars with the
 * exponent spelled out. Restart hours are split into an hour and a minute. The character checks
 * that names and attribute values must pass are also here, and IsSafeDeviceName builds on
 * IsSafeConfigName and the program's own file names.
 */
#include "config/ConfigRules.h"

#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace config {
namespace {

// Space, tab, LF, VT, FF and CR count as white space, the C locale's set, with no dependence on
// the user's locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> ReadDecimalFloat(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // The mantissa as written; where its first significant digit stands decides the magnitude.
    std::string mantissa;
    // digits counts every mantissa digit and intDigits only those before the point;
    // firstSignificant stays -1 while only zeros have been seen.
    int64_t digits = 0, intDigits = 0;
    int64_t firstSignificant = -1;  // index among all digits
    auto takeDigits = [&](bool integerPart) {
        for (; i < n && IsDigit(text[i]); ++i) {
            if (firstSignificant < 0 && text[i] != '0') firstSignificant = digits;
            mantissa += text[i];
            ++digits;
            if (integerPart) ++intDigits;
        }
    };
    takeDigits(true);
    if (i < n && text[i] == '.') {
        mantissa += '.';
        ++i;
        takeDigits(false);
    }
    // Text with no digit at all, as in "", "-", "." or "inf", reads 0 without a sign, before any
    // exponent is looked at.
    if (digits == 0) return 0.0;

    // An exponent counts only when digits follow its letter (and sign).
    int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
        if (j < n && IsDigit(text[j])) {
            for (; j < n && IsDigit(text[j]); ++j)
                if (exponent < 1000000000) exponent = exponent * 10 + (text[j] - '0');
            if (negativeExponent) exponent = -exponent;
        }
    }
    // Digits that are all zeros give a signed zero whatever the exponent, so "-0.00e5" reads -0.0.
    if (firstSignificant < 0) return negative ? -0.0 : 0.0;

    // Decimal exponent of the first significant digit: beyond double's range either way is
    // decided here, so from_chars only sees exponents of a sane size.
    const int64_t magnitude = intDigits - 1 - firstSignificant + exponent;
    // Example: "0.0012e3" has intDigits 1, digits 0,0,0,1,2 with firstSignificant 3, and exponent
    // 3, so magnitude is 1 - 1 - 3 + 3 = 0, as for 1.2.
    if (magnitude > 400) return std::nullopt;
    if (magnitude < -400) return negative ? -0.0 : 0.0;

    // Only a '-' is put in front, because from_chars accepts no leading '+'; the mantissa keeps
    // its point and its leading zeros.
    const std::string number = (negative ? "-" : "") + mantissa + "e" + std::to_string(exponent);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    // Past the edges of double's range, but within ±400, from_chars reports out of range: a
    // positive magnitude means overflow and gives nullopt, any other magnitude means underflow and
    // gives a signed zero.
    if (error == std::errc::result_out_of_range) {
        if (magnitude > 0) return std::nullopt;
        return negative ? -0.0 : 0.0;
    }
    // Any other parse error, or a string that is not used up to its end, reads 0.
    if (error != std::errc() || end != number.data() + number.size()) return 0.0;
    // A result that still came out infinite is reported as nullopt, like an overflow.
    if (value > std::numeric_limits<double>::max() || value < -std::numeric_limits<double>::max())
        return std::nullopt;
    return value;
}

// The remainder keeps the sign of the value: 100003 reads 3 and -5 stays -5.
int32_t ReadPortNo(const std::string& text) { return AtoL(text) % kPortCount; }

int32_t ReadExtension(const std::string& text) {
    int32_t value = AtoL(text);
    return value <= 0 ? 1 : value;
}

int32_t ReadDeviceId(const std::string& text) { return AtoL(text) % kDeviceIdCount; }

std::optional<TimeOfDay> RestartTimeOfDay(double hours) {
    // The negated test also turns away NaN, since every comparison with NaN is false.
    if (!(hours >= 0 && hours < 24)) return std::nullopt;
    const double hour = std::trunc(hours);
    // Within a day the product's error is far below a billionth of a minute.
    const double minute = std::min(59.0, std::trunc((hours - hour) * 60 + 1e-9));
    return TimeOfDay{static_cast<int>(hour), static_cast<int>(minute)};
}

bool ReadOneFlag(const std::string& text) { return AtoL(Trim(text)) == 1; }

bool PortRangeFits(int64_t portNo, int64_t extension) {
    // Example: portNo 99990 with extension 10 ends at 99999 and fits, while extension 11 would
    // reach 100000 and does not. The 64-bit sum cannot overflow for int32 inputs.
    return portNo >= 0 && extension >= 1 && portNo + extension - 1 < kPortCount;
}

std::string PortNoText(int32_t portNo) {
    char text[16];
    // Example: 42 is written "00042" and -42 is written "-0042".
    std::snprintf(text, sizeof text, "%05d", static_cast<int>(portNo));
    return text;
}

bool IsList(const JexXmlItem& item) { return item.GetType() == JexXmlItem::TypeL; }

bool IsSafeDeviceName(const std::string& name) {
    // An empty name would give hidden files (".ini") and a device program nothing to run.
    return !name.empty() && IsSafeConfigName(name) && !IsProgramFileName(name + ".xml") && !IsProgramFileName(name + ".ini");
}

bool IsPlainAttributeText(const std::string& text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Tab, CR and LF are control characters and are refused as well; bytes from 0x80 up pass.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>') return false;
    }
    return true;
}

bool IsSafeConfigName(const std::string& name) {
    // ".." is refused anywhere in the name, not only as a whole path part, so "a..b" fails too.
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace config
