#pragma once
// Text and number functions on 8-bit byte strings. "Blanks" are space, CR, LF and TAB.
// Upper-casing touches only the letters a to z. Nothing here depends on the user's locale.
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// Strips leading and trailing blanks and occurrences of c (a NUL c strips NULs too).
std::string Trim(const std::string& text, char c = '\0');
// Strips trailing blanks, and trailing occurrences of c when c is not NUL.
std::string TrimRight(const std::string& text, char c = '\0');
// Strips leading and trailing occurrences of c only.
std::string TrimChar(const std::string& text, char c);
std::string UpperCase(const std::string& text);

std::string IntToStr(int32_t value);
std::string UIntToStr(uint32_t value);
std::string Int64ToStr(int64_t value);
std::string UInt64ToStr(uint64_t value);
// "%f" with trailing zeros and then a trailing '.' removed: 1.5 -> "1.5", 2.0 -> "2".
std::string FloatToStr(double value);
std::string ToStr(int value);
std::string ToStr(int64_t value);
std::string ToStr(double value);

// Upper-case hexadecimal (binary) digits, at least two; negative values give 8 (32) digits.
std::string IntToHexDigits(int32_t value);
std::string IntToBinDigits(int32_t value);
// The digits cut to their last `width` or padded with '0' on the left to `width`.
std::string IntToHex(int32_t value, int width);
std::string IntToBin(int32_t value, int width);
std::string PadString(const std::string& text, int width, char pad, bool padLeft);
// Two hexadecimal digits a byte; an odd length gets a leading '0'; other characters count 0.
std::string HexToBytes(const std::string& hex);

// Index of the first occurrence at or after start; -1 when none (or start negative).
// An empty pattern is never found, here and in FindLastString.
int FindString(const std::string& text, const std::string& pattern, int start);
// Index of the last occurrence ending at or before endIndex; -1 when none.
int FindLastString(const std::string& text, const std::string& pattern, int endIndex);
// Every occurrence of search, found without regard to case, replaced by replacement.
// An empty search text, or one equal to the replacement, changes nothing.
std::string ReplaceString(const std::string& text, const std::string& search,
                          const std::string& replacement);
// Pieces between delimiters (always delimiters + 1 pieces), each trimmed when asked.
// An empty delimiter does not split: the whole text is the one piece.
void SplitToList(const std::string& text, const std::string& delimiter,
                 std::list<std::string>& out, bool trim);
void SplitToVector(const std::string& text, const std::string& delimiter,
                   std::vector<std::string>& out, bool trim);

// "0x" hexadecimal, "OCT"/"O" octal, "B" binary (a bad digit gives 0), else AtoL.
int32_t StrToInt(const std::string& text);

// The C library's decimal reading (atol, and _atoi64 in 64 bits): leading white space (space,
// TAB, LF, VT, FF, CR), an optional sign, then decimal digits up to the first other character,
// accumulated without an overflow check, so that larger values wrap around as they did in the
// 32-bit runtime ("4294967297" reads 1 in AtoL). Text without digits reads 0.
int32_t AtoL(std::string_view text);
int64_t AtoI64(std::string_view text);
