/*
 * Implements the byte-string helpers with plain ASCII tests and std::to_chars, so no result
 * depends on the locale. Digit grouping, shifted-digit reading and piece walking are private
 * helpers shared by the public functions. FindString is the search beneath splitting and
 * case-blind replacing. AtoI64 is the decimal reader beneath AtoL and the last case of StrToInt.
 */
#include "common/StringUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t'; }

// Characters the C library's decimal conversion skips in front of a number (C locale).
bool IsCSpace(char ch) { return IsBlank(ch) || ch == '\v' || ch == '\f'; }

bool IsDecimalDigit(char ch) { return ch >= '0' && ch <= '9'; }

template <class Strip>
std::string TrimBoth(const std::string& text, Strip strip) {
    // Both ends move inward. A text made only of stripped characters meets in the middle and gives
    // an empty string.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

template <class T>
std::string IntegerText(T value) {
    // 24 bytes hold the 20 characters of the widest 64-bit value, with its sign, so to_chars has
    // room for any value passed here.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Digits of one bit group per digit, lowest group first, at least two and at most 100.
std::string GroupDigits(int32_t value, unsigned bits) {
    static const char digitChars[] = "0123456789ABCDEF";
    // Working unsigned makes the shift fill with zeros, so a negative value ends after 32/bits
    // digits: -1 gives "FFFFFFFF" in hex.
    uint32_t v = static_cast<uint32_t>(value);
    const uint32_t mask = (1u << bits) - 1u;
    std::string digits;
    // The first digit is pushed before the loop and the loop always adds one more. So 5 gives "05"
    // in hex, while in binary it gives "101".
    digits.push_back(digitChars[v & mask]);
    v >>= bits;
    do {
        digits.push_back(digitChars[v & mask]);
        v >>= bits;
    } while (v != 0 && digits.size() < 100);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string FitDigits(const std::string& digits, int width) {
    // A negative width keeps the digits as they are.
    if (width < 0) return digits;
    size_t w = static_cast<size_t>(width);
    // A longer result is cut from the left, so "FFFFFFFF" at width 4 gives "FFFF". A shorter one
    // is padded, so "05" at width 4 gives "0005".
    if (digits.size() > w) return digits.substr(digits.size() - w);
    return std::string(w - digits.size(), '0') + digits;
}

int HexDigitValue(char ch) {
    // Accepts upper case only, since every caller upper-cases its text first; -1 marks any other
    // character.
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Reads digits of a power-of-two base from the rightmost; the k-th digit from the right is
// shifted left by bits*k modulo 32 and added. A character that is no digit gives 0.
int32_t ReadShiftedDigits(const std::string& digits, unsigned bits) {
    const int base = 1 << bits;
    uint32_t result = 0;
    uint64_t k = 0;
    // k counts digits from the right, and the shift wraps modulo 32, so digits beyond the eighth
    // hex digit fold back onto the low bits. For example, "100000000" adds 1 at shift 0 and reads
    // 1.
    for (size_t i = digits.size(); i-- > 0; ++k) {
        int d = HexDigitValue(digits[i]);
        // d >= base rejects 8 and 9 in octal. Any bad digit makes the whole reading 0, not a
        // partial value.
        if (d < 0 || d >= base) return 0;
        result += static_cast<uint32_t>(d) << ((bits * k) % 32);
    }
    return static_cast<int32_t>(result);
}

int32_t ReadBinary(const std::string& digits) {
    uint32_t result = 0;
    uint32_t weight = 1;
    // The weight doubles per digit and becomes 0 after 32 doublings, so digits left of the 32nd
    // add nothing but are still checked.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] == '1')
            result += weight;
        else if (digits[i] != '0')
            return 0;
        weight <<= 1;
    }
    return static_cast<int32_t>(result);
}

// Calls piece(begin, end) for every piece of text between delimiters; an empty delimiter
// does not split, so the whole text is the one piece.
template <class Piece>
void ForEachPiece(const std::string& text, const std::string& delimiter, Piece piece) {
    size_t start = 0;
    // FindString takes and returns int, so a text longer than INT_MAX is not searched and is
    // passed on as one piece.
    if (!delimiter.empty() && text.size() <= static_cast<size_t>(INT_MAX)) {
        int k;
        while ((k = FindString(text, delimiter, static_cast<int>(start))) >= 0) {
            piece(start, static_cast<size_t>(k));
            start = static_cast<size_t>(k) + delimiter.size();
            // A start beyond INT_MAX cannot be handed to FindString, so the rest of the text
            // becomes the final piece.
            if (start > static_cast<size_t>(INT_MAX)) break;
        }
    }
    // The last piece is always emitted: "a,,b" split on "," gives "a", "" and "b".
    piece(start, text.size());
}

} // namespace

std::string Trim(const std::string& text, char c) {
    return TrimBoth(text, [c](char ch) { return IsBlank(ch) || ch == c; });
}

std::string TrimRight(const std::string& text, char c) {
    size_t end = text.size();
    while (end > 0 && (IsBlank(text[end - 1]) || (c != '\0' && text[end - 1] == c))) --end;
    return text.substr(0, end);
}

std::string TrimChar(const std::string& text, char c) {
    return TrimBoth(text, [c](char ch) { return ch == c; });
}

std::string UpperCase(const std::string& text) {
    std::string result = text;
    for (char& ch : result)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return result;
}

std::string IntToStr(int32_t value) { return IntegerText(value); }
std::string UIntToStr(uint32_t value) { return IntegerText(value); }
std::string Int64ToStr(int64_t value) { return IntegerText(value); }
std::string UInt64ToStr(uint64_t value) { return IntegerText(value); }

std::string FloatToStr(double value) {
    // Six decimals as "%f" prints them in the C locale; the largest double needs 309 digits.
    std::array<char, 400> buffer;
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::fixed, 6);
    std::string text(buffer.data(), result.ptr);
    // The guard leaves texts without a point, such as "inf", whole. "2.500000" becomes "2.5" and
    // "2.000000" becomes "2".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::string ToStr(int value) { return IntToStr(value); }
std::string ToStr(int64_t value) { return Int64ToStr(value); }
std::string ToStr(double value) { return FloatToStr(value); }

std::string IntToHexDigits(int32_t value) { return GroupDigits(value, 4); }
std::string IntToBinDigits(int32_t value) { return GroupDigits(value, 1); }
std::string IntToHex(int32_t value, int width) { return FitDigits(IntToHexDigits(value), width); }
std::string IntToBin(int32_t value, int width) { return FitDigits(IntToBinDigits(value), width); }

std::string PadString(const std::string& text, int width, char pad, bool padLeft) {
    if (width < 0) return text;
    size_t w = static_cast<size_t>(width);
    if (w < text.size()) return text.substr(0, w);
    std::string fill(w - text.size(), pad);
    return padLeft ? fill + text : text + fill;
}

std::string HexToBytes(const std::string& hex) {
    std::string digits = UpperCase(hex);
    // An odd length is padded at the front, so "ABC" is read as 0A BC.
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        // std::max turns the -1 of a non-digit into 0, so "G1" gives the byte 0x01.
        int high = std::max(HexDigitValue(digits[i]), 0);
        int low = std::max(HexDigitValue(digits[i + 1]), 0);
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// Boyer-Moore search with the bad-character rule. An empty pattern is never found.
int FindString(const std::string& text, const std::string& pattern, int start) {
    const int64_t n = static_cast<int64_t>(text.size());
    const int64_t m = static_cast<int64_t>(pattern.size());
    // A start past the end puts k at or beyond n, so the loop never runs and -1 is returned.
    if (start < 0 || m == 0) return -1;
    std::array<int64_t, 256> last;
    last.fill(-1);
    // last holds each byte's rightmost index in the pattern, or -1 when absent. Going through
    // unsigned char lets bytes 128 to 255 index the table.
    for (int64_t i = 0; i < m; ++i) last[static_cast<unsigned char>(pattern[i])] = i;
    int64_t k = start + m - 1;
    int64_t j = m - 1;
    while (k < n) {
        if (text[k] == pattern[j]) {
            if (j == 0) return static_cast<int>(k);
            --k;
            --j;
        } else {
            int64_t r = last[static_cast<unsigned char>(text[k])] + 1;
            // The window start moves right by j - min(j, r) + 1, which is at least one byte, so
            // the search always advances. The shift aligns the mismatched byte with its last
            // occurrence in the pattern when that lies left of j.
            k += m - std::min(j, r);
            j = m - 1;
        }
    }
    return -1;
}

// The mirror image of FindString: compares left to right and moves left. An empty pattern
// is never found.
int FindLastString(const std::string& text, const std::string& pattern, int endIndex) {
    const int64_t n = static_cast<int64_t>(text.size());
    const int64_t m = static_cast<int64_t>(pattern.size());
    if (endIndex < 0 || n == 0 || m == 0) return -1;
    std::array<int64_t, 256> first;
    // first holds each byte's leftmost index in the pattern, or m when the byte is absent.
    first.fill(m);
    for (int64_t i = m - 1; i >= 0; --i) first[static_cast<unsigned char>(pattern[i])] = i;
    // An endIndex past the text is clamped to its last byte. j starts at the first byte of the
    // last window that ends there.
    int64_t end = std::min<int64_t>(endIndex, n - 1);
    int64_t j = end - m + 1;
    int64_t i = 0;
    while (j >= 0 && j < n) {
        if (text[j] == pattern[i]) {
            if (i == m - 1) return static_cast<int>(j - m + 1);
            ++j;
            ++i;
        } else {
            int64_t q = first[static_cast<unsigned char>(text[j])];
            // This mirrors FindString's shift: the window start moves left by q - i or by one
            // byte, never less than one, and a start below 0 ends the loop.
            j = i < q ? j - q : j - i - 1;
            i = 0;
        }
    }
    return -1;
}

std::string ReplaceString(const std::string& text, const std::string& search,
                          const std::string& replacement) {
    // An empty search text would match everywhere and never advance.
    if (search == replacement || search.empty()) return text;
    // The search runs on an upper-cased copy that gets the same replacement at the same index as
    // result. Upper-casing keeps the length, so indexes in both strings stay aligned.
    std::string result = text;
    std::string upper = UpperCase(text);
    const std::string upperSearch = UpperCase(search);
    const std::string upperReplacement = UpperCase(replacement);
    int k = FindString(upper, upperSearch, 0);
    while (k >= 0) {
        result.replace(static_cast<size_t>(k), search.size(), replacement);
        upper.replace(static_cast<size_t>(k), search.size(), upperReplacement);
        // Searching resumes after the inserted text, so the replacement itself is never searched:
        // "a" to "aa" on "aa" gives "aaaa".
        int64_t next = static_cast<int64_t>(k) + static_cast<int64_t>(replacement.size());
        // An index beyond INT_MAX cannot be handed to FindString, so replacing stops there.
        if (next > INT_MAX) break;
        k = FindString(upper, upperSearch, static_cast<int>(next));
    }
    return result;
}

void SplitToList(const std::string& text, const std::string& delimiter,
                 std::list<std::string>& out, bool trim) {
    out.clear();
    ForEachPiece(text, delimiter, [&](size_t begin, size_t end) {
        std::string piece = text.substr(begin, end - begin);
        out.push_back(trim ? Trim(piece) : std::move(piece));
    });
}

void SplitToVector(const std::string& text, const std::string& delimiter,
                   std::vector<std::string>& out, bool trim) {
    out.clear();
    // A first pass counts the pieces so that the vector is reserved once before the strings are
    // copied in.
    size_t count = 0;
    ForEachPiece(text, delimiter, [&](size_t, size_t) { ++count; });
    out.reserve(count + 100);
    ForEachPiece(text, delimiter, [&](size_t begin, size_t end) {
        std::string piece = text.substr(begin, end - begin);
        out.push_back(trim ? Trim(piece) : std::move(piece));
    });
}

int32_t StrToInt(const std::string& text) {
    // Trimming and upper-casing come first, so " 0xff " and "0XFF" both read 255. "OCT" is tested
    // before "O", so "OCT17" reads octal 17 and not the digits "CT17".
    const std::string s = UpperCase(Trim(text));
    if (s.compare(0, 2, "0X") == 0) return ReadShiftedDigits(s.substr(2), 4);
    if (s.compare(0, 3, "OCT") == 0) return ReadShiftedDigits(s.substr(3), 3);
    if (s.compare(0, 1, "O") == 0) return ReadShiftedDigits(s.substr(1), 3);
    if (s.compare(0, 1, "B") == 0) return ReadBinary(s.substr(1));
    return AtoL(s);
}

int64_t AtoI64(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic wraps where the runtime's signed accumulation did.
    uint64_t value = 0;
    for (; i < text.size() && IsDecimalDigit(text[i]); ++i)
        value = value * 10u + static_cast<uint64_t>(text[i] - '0');
    // Negating unsigned lets "-9223372036854775808" produce INT64_MIN with no signed overflow.
    return static_cast<int64_t>(negative ? 0u - value : value);
}

// The low 32 bits of the 64-bit reading are the 32-bit reading: both wrap modulo a power of two.
int32_t AtoL(std::string_view text) {
    // "-1" reads -1 in 64 bits, and its low 32 bits, 0xFFFFFFFF, are again -1.
    return static_cast<int32_t>(static_cast<uint32_t>(AtoI64(text)));
}
