/*
 * Checks the string helpers against tables of cases and, for float text and substring search,
 * against the C and C++ libraries on many random inputs. Each table test loops over a local Case
 * array and names the failing row through SCOPED_TRACE or streamed text, so every row still runs
 * after one fails. The random tests use fixed seeds, so any failure repeats on every run. The last
 * test runs under a German locale to show that numeric text, number reading and case folding do
 * not follow the user's locale.
 */
#include "common/StringUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string_view>

using namespace std::string_literals;

namespace {

// Each row gives the expected result of all three trims. Trim strips blanks (space, tab, CR, LF)
// and c, in any mix, from both ends. TrimRight does the same from the right end only. TrimChar
// strips only c from both ends.
TEST(StringUtilsTrim, StripsBlanksAndTheExtraCharacter) {
    struct Case {
        std::string text;
        char c;
        std::string trim, trimRight, trimChar;
    } cases[] = {
        {"  x \r\n", '\0', "x", "  x", "  x \r\n"},
        {"--x--", '-', "x", "--x", "x"},
        {" -x- ", '-', "x", " -x", " -x- "},  // the blanks shield the dashes from TrimChar
        {"\t- x -\n", '-', "x", "\t- x", "\t- x -\n"},
        {"", '-', "", "", ""},
        {" \r\n\t ", '\0', "", "", " \r\n\t "},
        {"\0\0a\0 "s, '\0', "a", "\0\0a\0"s, "a\0 "s},  // NUL as c is stripped like any c
        {"a b", ' ', "a b", "a b", "a b"},
        {"\vx\v", '\0', "\vx\v", "\vx\v", "\vx\v"},  // vertical tab is not a blank
    };
    for (const auto& c : cases) {
        // std::string(1, c.c) keeps a NUL c as one character in the trace instead of ending the
        // text there.
        SCOPED_TRACE("text '" + c.text + "' c '" + std::string(1, c.c) + "'");
        EXPECT_EQ(Trim(c.text, c.c), c.trim);
        EXPECT_EQ(TrimRight(c.text, c.c), c.trimRight);
        EXPECT_EQ(TrimChar(c.text, c.c), c.trimChar);
    }
}

TEST(StringUtilsUpperCase, TouchesOnlyAsciiLetters) {
    std::string all;
    // Builds one string holding every byte value from 0 to 255 in order, so position i holds byte
    // i and the result can be checked byte by byte.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string upper = UpperCase(all);
    ASSERT_EQ(upper.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        // Only 'a' to 'z' move down by 32 to 'A' to 'Z'. For example, byte 97 is expected as 65,
        // while every byte above 127 must come back unchanged.
        int expected = (i >= 'a' && i <= 'z') ? i - 32 : i;
        // The cast to unsigned char makes bytes 128 to 255 compare as their numbers and not as
        // negative chars.
        EXPECT_EQ(static_cast<unsigned char>(upper[i]), expected) << "byte " << i;
    }
}

// The extremes of each width show that a minimum is printed without overflow from negation and
// that the unsigned maxima are not read as signed.
TEST(StringUtilsNumbers, IntegerTexts) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(IntToStr(std::numeric_limits<int32_t>::max()), "2147483647");
    EXPECT_EQ(UIntToStr(std::numeric_limits<uint32_t>::max()), "4294967295");
    EXPECT_EQ(Int64ToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(Int64ToStr(std::numeric_limits<int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(UInt64ToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    // ToStr picks its overload by argument type: an int, a 64-bit value (2 to the 40th here) and a
    // double.
    EXPECT_EQ(ToStr(-7), "-7");
    EXPECT_EQ(ToStr(int64_t{1} << 40), "1099511627776");
    EXPECT_EQ(ToStr(2.25), "2.25");
}

// The expected texts follow "%f" with six decimals, then drop trailing zeros and a trailing point.
// So 2.0 gives "2.000000" and then "2", and -0.0000001 gives "-0.000000" and then "-0".
TEST(StringUtilsNumbers, FloatTextIsFixedSixDecimalsWithoutTrailingZeros) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},
        {2.0, "2"},
        {100.0, "100"},
        {0.0, "0"},
        {0.0000001, "0"},
        {-0.0000001, "-0"},
        {0.0000005, "0"},  // the double lies just below the half, as "%f" sees it
        {0.0000015, "0.000002"},
        {1234567.125, "1234567.125"},
        {-3.75, "-3.75"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {123.4560001, "123.456"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
    // The largest double has 309 digits before the point. Its six zero decimals and the point are
    // dropped, so only those digits remain.
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::max()).size(), 309u);
}

// The C library's "%f" in the C locale (the test runs in it) is the reference text.
TEST(StringUtilsNumbers, FloatTextMatchesPrintfInTheCLocale) {
    // The fixed seed gives the same 20000 values on every run.
    std::mt19937_64 random(777);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-9, 12);
    for (int i = 0; i < 20000; ++i) {
        // Mantissas within plus or minus 10, scaled by powers of two from 2 to the -27 up to 2 to
        // the 36, cover values small enough to print as "0" or "-0" as well as large integers.
        double value = std::ldexp(mantissa(random), exponent(random) * 3);
        // Rounding every fourth value to millionths puts it on or next to the sixth decimal, where
        // the rounding of "%f" matters most.
        if (i % 4 == 0) value = std::round(value * 1e6) / 1e6;  // many exact halves and zeros
        // Every eighth value is then rounded to half-millionths, which lands near the midpoint
        // between two printable sixth decimals.
        if (i % 8 == 0) value = std::round(value * 2e6) / 2e6;
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", value);
        // The reference is trimmed the way FloatToStr trims: trailing zeros first, then a bare
        // point.
        std::string expected = buffer;
        while (!expected.empty() && expected.back() == '0') expected.pop_back();
        if (!expected.empty() && expected.back() == '.') expected.pop_back();
        // ASSERT stops at the first mismatch, so one fault does not produce thousands of failures.
        ASSERT_EQ(FloatToStr(value), expected) << buffer;
    }
}

// IntToHexDigits and IntToBinDigits give at least two digits, padding a single digit with a
// leading zero. They treat a negative value as its 32-bit unsigned pattern, so -1 gives eight F
// digits or 32 ones.
TEST(StringUtilsNumbers, HexAndBinaryDigits) {
    struct Case {
        int32_t value;
        const char* hex;
        const char* bin;
    } cases[] = {
        {0, "00", "00"},
        {1, "01", "01"},
        {2, "02", "10"},
        {5, "05", "101"},
        {31, "1F", "11111"},
        {256, "100", "100000000"},
        {-1, "FFFFFFFF", "11111111111111111111111111111111"},
        {std::numeric_limits<int32_t>::min(), "80000000", "10000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntToHexDigits(c.value), c.hex) << c.value;
        EXPECT_EQ(IntToBinDigits(c.value), c.bin) << c.value;
    }

    // With a width, shorter digits are padded with zeros on the left and longer digits keep only
    // the last width digits. A width of 0 gives an empty text, while a negative width keeps the
    // natural digits. For example, 0x1234 with width 2 keeps "34" in hex and its lowest two bits,
    // "00", in binary.
    struct Fit {
        int32_t value;
        int width;
        const char* hex;
        const char* bin;
    } fits[] = {
        {255, 4, "00FF", "1111"},
        {0x1234, 2, "34", "00"},  // keeps the last digits
        {5, 1, "5", "1"},
        {5, 8, "00000005", "00000101"},
        {0, 0, "", ""},
        {-1, 10, "00FFFFFFFF", "1111111111"},
        {31, -3, "1F", "11111"},  // a negative width keeps the digits
    };
    for (const auto& f : fits) {
        EXPECT_EQ(IntToHex(f.value, f.width), f.hex) << f.value << " width " << f.width;
        EXPECT_EQ(IntToBin(f.value, f.width), f.bin) << f.value << " width " << f.width;
    }
}

// PadString cuts a longer text to its first width characters. A shorter text is padded with pad on
// the left when left is true, and on the right otherwise.
TEST(StringUtilsPad, CutsToTheFirstCharactersOrPads) {
    struct Case {
        std::string text;
        int width;
        char pad;
        bool left;
        std::string result;
    } cases[] = {
        {"abcdef", 3, ' ', true, "abc"},  // keeps the first characters, unlike IntToHex
        {"abcdef", 3, ' ', false, "abc"},
        {"7", 3, '0', true, "007"},
        {"7", 3, '0', false, "700"},
        {"ab", 2, '*', true, "ab"},
        {"ab", -1, '*', true, "ab"},
        {"ab", 0, '*', true, ""},
        {"", 2, '\0', false, "\0\0"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PadString(c.text, c.width, c.pad, c.left), c.result)
            << c.text << " " << c.width << " " << c.left;
}

// An odd count of digits is read as if a zero led it, so "ABC" becomes the bytes 0x0A and 0xBC. A
// character that is not a hex digit counts as 0, so "1g" gives 0x10 and "zz" gives 0x00.
TEST(StringUtilsHexToBytes, PairsOfDigitsWithLeadingZeroForOddLength) {
    struct Case {
        std::string hex;
        std::string bytes;
    } cases[] = {
        {"ABC", "\x0A\xBC"},
        {"1g", "\x10"},
        {"ff00", "\xFF\x00"s},
        {"", ""},
        {"7", "\x07"},
        {"zz", "\x00"s},
        {"0102030405060708090a0b0c0d0e0f", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.hex), c.bytes) << c.hex;
}

// FindString returns the first match that starts at or after index. FindLastString returns the
// last match that ends at or before index. Both return -1 when there is no such match. For
// example, in "abcabc" with index 4, FindString finds "bc" at 4. That match ends at 5, so
// FindLastString falls back to 1.
TEST(StringUtilsFind, EdgeCases) {
    struct Case {
        std::string text, pattern;
        int index;
        int first, last;  // FindString from index, FindLastString ending at index
    } cases[] = {
        {"abcabc", "bc", 2, 4, 1},
        {"abcabc", "bc", 5, -1, 4},
        {"abcabc", "bc", 4, 4, 1},
        {"abcabc", "bc", 0, 1, -1},
        {"abcabc", "bc", 100, -1, 4},  // an end index beyond the text counts as its last
        {"abcabc", "bc", -1, -1, -1},
        {"abc", "abcd", 0, -1, -1},
        {"abc", "abc", 0, 0, -1},
        {"abc", "abc", 2, -1, 0},
        {"", "a", 0, -1, -1},
        {"abc", "", 0, -1, -1},  // an empty pattern is never found
        {"aaaa", "aa", 1, 1, 0},
        {"Path/FILE.log", "file", 0, -1, -1},  // exact comparison
        {"x\0y\0z"s, "\0z"s, 0, 3, -1},
        {"\xff\x80\xff\x80", "\x80\xff", 0, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' pattern '" + c.pattern + "' index " +
                     std::to_string(c.index));
        EXPECT_EQ(FindString(c.text, c.pattern, c.index), c.first);
        EXPECT_EQ(FindLastString(c.text, c.pattern, c.index), c.last);
    }
}

// The skip tables must never jump over a match: compare with a plain search on many small
// texts over a tiny alphabet, where repeats and near-matches are frequent.
TEST(StringUtilsFind, AgreesWithPlainSearch) {
    // The fixed seed repeats the same texts on every run. The alphabet includes a byte above 127,
    // so the skip tables also meet a character outside the ASCII range.
    std::mt19937 random(12345);
    // Returns a random text of 0 to maxLength characters, drawn from the four characters.
    auto randomText = [&](size_t maxLength) {
        std::string s(random() % (maxLength + 1), 'a');
        for (char& ch : s) ch = "abc\xff"[random() % 4];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = randomText(24);
        std::string pattern = randomText(5);
        // std::string::find finds an empty pattern, but the functions never do, so an empty
        // pattern is replaced by "a".
        if (pattern.empty()) pattern = "a";
        int index = static_cast<int>(random() % 30);
        size_t found = text.find(pattern, static_cast<size_t>(index));
        int expectedFirst = found == std::string::npos ? -1 : static_cast<int>(found);
        int expectedLast = -1;
        // A last match must end at or before index, clamped to the text's last character, so it
        // can start at most at end minus the pattern length plus one. For example, a text of
        // length 6, index 100 and a pattern of 2 give end 5 and lastStart 4. rfind from lastStart
        // then finds the expected match.
        int end = std::min<int>(index, static_cast<int>(text.size()) - 1);
        int lastStart = end - static_cast<int>(pattern.size()) + 1;
        // An empty text, or a pattern longer than the span up to end, leaves the expected result
        // at -1.
        if (!text.empty() && lastStart >= 0) {
            size_t r = text.rfind(pattern, static_cast<size_t>(lastStart));
            expectedLast = r == std::string::npos ? -1 : static_cast<int>(r);
        }
        ASSERT_EQ(FindString(text, pattern, index), expectedFirst)
            << text << " / " << pattern << " / " << index;
        ASSERT_EQ(FindLastString(text, pattern, index), expectedLast)
            << text << " / " << pattern << " / " << index;
    }
}

// ReplaceString matches without regard to case and replaces every occurrence in one pass over the
// original text. Inserted replacements are not searched again, so "aaa" with "a" replaced by "aa"
// grows to six characters and does not loop.
TEST(StringUtilsReplace, EveryOccurrenceIgnoringCaseOnce) {
    struct Case {
        std::string text, search, replacement, result;
    } cases[] = {
        {"Path/FILE.log", "file", "x", "Path/x.log"},
        {"aaa", "a", "aa", "aaaaaa"},  // a replacement that contains the search text
        {"aAa", "a", "b", "bbb"},
        {"abc", "abc", "abc", "abc"},
        {"abc", "", "x", "abc"},  // an empty search text changes nothing
        {"", "a", "b", ""},
        {"one two one", "ONE", "", " two "},
        {"ab", "b", "B", "aB"},
        {"xyx", "Y", "y", "xyx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceString(c.text, c.search, c.replacement), c.result)
            << c.text << " / " << c.search << " / " << c.replacement;
}

// Every delimiter starts a new piece, so n delimiters give n plus one pieces, including empty
// pieces at the ends or between adjacent delimiters. With trim, each piece loses its surrounding
// blanks, so "a\r\n" split at LF gives "a".
TEST(StringUtilsSplit, PiecesAreDelimitersPlusOne) {
    struct Case {
        std::string text, delimiter;
        bool trim;
        std::vector<std::string> pieces;
    } cases[] = {
        {"1, 2 ,3", ",", true, {"1", "2", "3"}},
        {"1, 2 ,3", ",", false, {"1", " 2 ", "3"}},
        {"a,b,", ",", false, {"a", "b", ""}},
        {"", ",", true, {""}},
        {",", ",", false, {"", ""}},
        {"a::b::::c", "::", false, {"a", "b", "", "c"}},
        {"a\r\nb\r\n", "\n", true, {"a", "b", ""}},
        {"a,b", "", false, {"a,b"}},  // an empty delimiter does not split
        {" a ", "", true, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' delimiter '" + c.delimiter + "'");
        // Starting with a stale element checks that the target container is emptied before the
        // pieces are added.
        std::vector<std::string> v{"stale"};
        SplitToVector(c.text, c.delimiter, v, c.trim);
        EXPECT_EQ(v, c.pieces);
        // The capacity must exceed the piece count by at least 100, which shows that SplitToVector
        // reserves room beyond what it fills.
        EXPECT_GE(v.capacity(), c.pieces.size() + 100);
        std::list<std::string> l{"stale"};
        // The list version must give the same pieces as the vector version.
        SplitToList(c.text, c.delimiter, l, c.trim);
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), c.pieces);
    }
}

// A "0x" prefix reads hex, an "O" or "OCT" prefix reads octal and a "B" prefix reads binary, in
// either case, after surrounding blanks are trimmed. An invalid digit, or a prefix with no digits,
// gives 0. Any other text is read as a leading decimal that stops at the first non-digit. Decimal
// values wrap modulo 2 to the 32nd: 99999999999 is 23 times 4294967296 plus 1215752191.
TEST(StringUtilsStrToInt, PrefixedAndDecimalForms) {
    struct Case {
        std::string text;
        int32_t value;
    } cases[] = {
        {" 0x10 ", 16},
        {"0x1f", 31},
        {"0X1F", 31},
        {"0x1G", 0},
        {"0x", 0},
        {"0xFFFFFFFF", -1},
        {"0x80000000", std::numeric_limits<int32_t>::min()},
        {"0x100000001", 2},  // the ninth digit's shift wraps to 0 and is added
        {"O17", 15},
        {"OCT17", 15},
        {"oct17", 15},
        {"O18", 0},
        {"OCTAL", 0},
        {"B101", 5},
        {"b101", 5},
        {"B2", 0},
        {"B", 0},
        {"B1" + std::string(32, '0'), 0},  // the weight wraps to 0 after 32 digits
        {"B11111111111111111111111111111111", -1},
        {"", 0},
        {"   ", 0},
        {"12abc", 12},
        {"-5", -5},
        {"+5", 5},
        {"\t\r\n 42 \n", 42},
        {"\v\f7", 7},  // the C conversion also skips vertical tab and form feed
        {"- 5", 0},
        {"abc", 0},
        {"1.9", 1},
        {"0010", 10},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        // Decimal digits accumulate in 32 bits without an overflow check.
        {"2147483648", std::numeric_limits<int32_t>::min()},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-4294967297", -1},
        {"99999999999", 1215752191},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << "'" << c.text << "'";
}

// The C library's decimal reading, 32 and 64 bits wide: both wrap instead of saturating.
TEST(StringUtilsAtoL, ReadsTheLeadingDecimalAndWraps) {
    // The std::string_view row holds a NUL inside the text, and reading stops there, so "7", NUL,
    // "9" gives 7.
    struct Case {
        std::string_view text;
        int32_t l;
        int64_t i64;
    } cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"+-1", 0, 0},
        {"- 5", 0, 0},
        {" \t\n\v\f\r-17x", -17, -17},
        {"+42", 42, 42},
        {"0010", 10, 10},
        {"1.9", 1, 1},
        {"0x1F", 0, 0},
        {"12 34", 12, 12},
        {std::string_view("7\0" "9", 3), 7, 7},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::numeric_limits<int32_t>::min(), 2147483648},
        {"-2147483649", 2147483647, -2147483649},
        {"4294967297", 1, 4294967297},
        {"-4294967297", -1, -4294967297},
        {"9223372036854775807", -1, std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", 0, std::numeric_limits<int64_t>::min()},
        {"18446744073709551615", -1, -1},
        {"18446744073709551617", 1, 1},
        {"99999999999999999999", 1661992959, 7766279631452241919},
        {"-99999999999999999999", -1661992959, -7766279631452241919},
    };
    // Each row is read at both widths. A value that fits 64 bits can still wrap in 32, so
    // -2147483649 becomes 2147483647.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(AtoL(c.text), c.l);
        EXPECT_EQ(AtoI64(c.text), c.i64);
    }
}

TEST(StringUtilsLocale, NumbersIgnoreTheUserLocale) {
    testsupport::ScopedGermanLocale german;
    // The ASSERT on Active stops the test if the locale guard did not take effect, because the
    // checks below would otherwise prove nothing.
    ASSERT_TRUE(german.Active());
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(FloatToStr(-1234567.25), "-1234567.25");
    EXPECT_EQ(ToStr(0.125), "0.125");
    EXPECT_EQ(IntToStr(1234567), "1234567");
    EXPECT_EQ(Int64ToStr(-1234567890123), "-1234567890123");
    EXPECT_EQ(UInt64ToStr(1234567890123u), "1234567890123");
    EXPECT_EQ(StrToInt("1234567"), 1234567);
    // Reading stops at the point and at the comma alike, so neither a decimal nor a thousands
    // separator joins digits.
    EXPECT_EQ(StrToInt("1.234"), 1);
    EXPECT_EQ(StrToInt("1,234"), 1);
    // Bytes above 127 stay as they are under this locale; only the final 'a' becomes 'A'.
    EXPECT_EQ(UpperCase("\xe4\xf6\xfc\xdf" "a"), "\xe4\xf6\xfc\xdf" "A");
    EXPECT_EQ(ReplaceString("\xe4x", "\xc4X", "y"), "\xe4x");  // only a-z fold
}

} // namespace
