// Value rules of the configuration readers and the check of names that reach paths.
#include "config/ConfigRules.h"

#include "common/StringUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each text goes through four readers: AtoL gives the plain leading decimal, and the three config
// readers are expected to derive from it. ReadPortNo keeps the remainder by 100000 with the
// value's sign (-100005 gives -5). ReadExtension raises anything below 1 to 1. ReadDeviceId keeps
// the remainder by 16 with the same sign (100005 gives 5, -17 gives -1).
TEST(ConfigRules, NumbersReadAsDecimalWithModuloAndMinimum) {
    struct Case {
        const char* text;
        int32_t decimal, portNo, extension, deviceId;
    };
    // The twenty-digit rows expect 1661992959, which is 10^20 - 1 taken modulo 2^32, so reading
    // must wrap instead of stopping at the int32 maximum; 92959 and 15 are that value's
    // remainders. Leading blanks and a plus sign are skipped, reading stops at the first non-digit
    // ('0x1F' is 0), and a blank between sign and digit gives 0.
    const Case cases[] = {
        {"", 0, 0, 1, 0},
        {"abc", 0, 0, 1, 0},
        {" \t\r\n+17x", 17, 17, 17, 1},
        {"-17", -17, -17, 1, -1},
        {"-1", -1, -1, 1, -1},
        {"0x1F", 0, 0, 1, 0},
        {"100005", 100005, 5, 100005, 5},
        {"-100005", -100005, -5, 1, -5},
        {"2000000000", 2000000000, 0, 2000000000, 0},
        {"99999999999999999999", 1661992959, 92959, 1661992959, 15},
        {"-99999999999999999999", -1661992959, -92959, 1, -15},
        {"- 5", 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.decimal, AtoL(c.text));
        EXPECT_EQ(c.portNo, config::ReadPortNo(c.text));
        EXPECT_EQ(c.extension, config::ReadExtension(c.text));
        EXPECT_EQ(c.deviceId, config::ReadDeviceId(c.text));
    }
}

// Floating-point texts of the settings files: a leading number in the C form, whatever the
// locale; no infinities, no NaN.
TEST(ConfigRules, DecimalFloatReadsTheLeadingNumber) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Overflow is the only case with no value; text with no number, infinities, NaN and underflow
    // all give 0. An exponent sign without digits is ignored ('1e' is 1), and only the whole value
    // counts: 0.00001e309 is 1e304 and fits although its exponent alone does not.
    const Case cases[] = {
        {"7.5", 7.5},
        {" \t-23.99xyz", -23.99},
        {"+3", 3},
        {".5", 0.5},
        {"5.", 5},
        {"2.5e1x", 25},
        {"25E-1", 2.5},
        {"1e", 1},
        {"1e+", 1},
        {"7,5", 7},
        {"", 0},
        {".", 0},
        {"-", 0},
        {"abc", 0},
        {"inf", 0},
        {"-infinity", 0},
        {"nan", 0},
        {"0x10", 0},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"1.8e308", std::nullopt},
        {"99999999999999999999e300", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"0.00001e309", 1e304},
        {"1e-999", 0},
        {"1e-99999999999999999999", 0},
        {"0000000000000000000000000000000000000000001e-20", 1e-20},
    };
    // Every case runs once in the C locale and once in the German one, whose decimal comma must
    // not make '7,5' read as 7.5.
    for (const bool german : {false, true}) {
        std::optional<testsupport::ScopedGermanLocale> locale;
        if (german) {
            locale.emplace();
            // Asserting keeps a system without the German locale from quietly running the C pass
            // twice.
            ASSERT_TRUE(locale->Active());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (german ? " de_DE" : " C"));
            EXPECT_EQ(c.value, config::ReadDecimalFloat(c.text));
        }
    }
}

TEST(ConfigRules, FlagsAndPortRanges) {
    // Only a leading number equal to 1 is on: '01' and '1x' count, while '11', '2' and '-1' do
    // not.
    for (const char* on : {"1", "01", " 1 ", "1x"}) EXPECT_TRUE(config::ReadOneFlag(on)) << on;
    for (const char* off : {"", "0", "2", "yes", "-1", "11"}) EXPECT_FALSE(config::ReadOneFlag(off)) << off;

    // Ports run from 0 to 99999: 99999 with one port fits, with two it does not, a zero count
    // never fits, and a count near the int32 maximum must be refused without overflowing the end.
    EXPECT_TRUE(config::PortRangeFits(0, 1));
    EXPECT_TRUE(config::PortRangeFits(0, 100000));
    EXPECT_TRUE(config::PortRangeFits(99999, 1));
    EXPECT_FALSE(config::PortRangeFits(99999, 2));
    EXPECT_FALSE(config::PortRangeFits(-1, 1));
    EXPECT_FALSE(config::PortRangeFits(0, 0));
    EXPECT_FALSE(config::PortRangeFits(1, 2147483647));
}

// Decimal hours name a minute by truncation; a binary fraction a hair short of it still names it.
TEST(ConfigRules, RestartHoursNameTheirTimeOfDay) {
    struct Case {
        double hours;
        int hour, minute;  // -1: no time of day
    };
    // 2.3 is stored a little below 2.3, so its fraction times 60 falls a hair under 18, yet 18 is
    // expected. 9.999 gives 59.94, which truncates to 59.
    const Case cases[] = {
        {0, 0, 0},     {9.5, 9, 30},   {2.3, 2, 18},       {1.2, 1, 12},   {13.7, 13, 42},
        {4.1, 4, 6},   {9.999, 9, 59}, {23.9999999, 23, 59}, {24, -1, -1}, {-0.5, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        const std::optional<config::TimeOfDay> at = config::RestartTimeOfDay(c.hours);
        ASSERT_EQ(at.has_value(), c.hour >= 0);
        if (!at) continue;
        EXPECT_EQ(at->hour, c.hour);
        EXPECT_EQ(at->minute, c.minute);
    }
}

TEST(ConfigRules, NamesThatCouldChangeAPathAreRefused) {
    // Empty names, single dots and bytes above 0x7F pass; two dots in a row anywhere, either
    // slash, the colon, wildcards, quotes, redirection signs, control bytes, DEL and an embedded
    // NUL fail.
    for (const std::string& good : std::vector<std::string>{"", "PLC01", "A.B", "A_B-1", "JEXOSTRELDEMO", "\xC4\xE8 X"})
        EXPECT_TRUE(config::IsSafeConfigName(good)) << good;
    // The NUL case is built with an explicit length of 3 so the byte stays inside the string.
    for (const std::string& bad : std::vector<std::string>{"..", "..\\X", "A..B", "A/B", "A\\B", "C:", "A*", "A?", "A\"B", "A<B", "A>B", "A|B",
          "A\rB", "A\nB", "A\tB", "A\x7F", std::string("A\0B", 3)})
        EXPECT_FALSE(config::IsSafeConfigName(bad)) << bad;
}

// A device's files are "<NAME>.xml" and "<NAME>.ini" in the configuration folder, where names are
// matched letter case aside: none may be one of the program's own files.
TEST(ConfigRules, DeviceNamesOfTheProgramsOwnFilesAreRefused) {
    // Names that merely extend the program's own file names pass; the exact names in any letter
    // case fail, as do unsafe names and the empty name, which IsSafeConfigName accepts.
    for (const std::string& good : std::vector<std::string>{"PLC01", "MEMORYDEVICE1", "MXSTATION", "OSTRELSERVERS", "MEMORY DEVICE"})
        EXPECT_TRUE(config::IsSafeDeviceName(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"MEMORYDEVICE", "MemoryDevice", "OSTRELSERVER", "ostrelserver",
                                                           "MXSTATIONS", "MxStations", "A/B", "..", ""})
        EXPECT_FALSE(config::IsSafeDeviceName(bad)) << bad;
}

// The configuration files are written without escaping.
TEST(ConfigRules, AttributeTextsTheFilesCannotHoldAreRefused) {
    // Ampersand, apostrophe, slash and colon may stand as they are.
    for (const std::string& good : std::vector<std::string>{"", "Tag.1", "A&B", "A'B", "Ch 1/Dev:2", "\xC4\xE8"})
        EXPECT_TRUE(config::IsPlainAttributeText(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"A>B", "A<B", "A\"B", "A\rB", "A\nB", "A\tB", "A\x7F", std::string("A\0B", 3)})
        EXPECT_FALSE(config::IsPlainAttributeText(bad)) << bad;
}

} // namespace
