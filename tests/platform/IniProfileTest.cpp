/*
 * Tests platform::IniProfile on files written byte for byte: lookups in a hand-edited file, writes
 * that change one line or add a key or section where it belongs, UTF-16 files in both byte orders,
 * lines ending in CR alone, refused names and values, pipes, folders, symbolic links and file
 * modes, quoting for exact round trips, the cut of long values, and two processes writing at once.
 * Each test works in its own TempDir, writes the starting file with WriteBytes and checks the
 * result with ReadBytes and FolderEntries, the latter showing no extra file is left beside the one
 * written.
 */
#include "platform/IniProfile.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using namespace std::chrono_literals;

namespace {

// A file as someone might edit it by hand.
const std::string kHandEdited =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "; leading comment\r\n"
    "[Common]  ; text after the bracket\r\n"
    "AutoStartup = 1\r\n"
    "  ShowMainForm=\"0\"  \r\n"
    "Quoted='single'\n"
    "Unbalanced=\"abc\n"
    "OnlyQuote=\"\n"
    "EmptyQuotes=\"\"\n"
    "Empty=\r\n"
    "Bare line\r\n"
    ";Commented=7\r\n"
    "autostartup=2\r\n"
    "Inline = a ; b\r\n"
    "Eq=a=b\r\n"
    "\r\n"
    "[ device 1 ]\n"
    "IP = 10.0.0.1\n"
    "[COMMON]\r\n"
    "Later=x\r\n"
    "[Last]\r\n"
    "Tail=no newline";

} // namespace

// The cases show ReadString's rules: section and key names match ignoring case and surrounding
// blanks, '[ device 1 ]' included; the first match wins (AutoStartup=1 over autostartup=2) and
// only the first [Common] is searched, so Later is not found; a value wrapped whole in double or
// single quotes loses them, while a lone or unbalanced quote stays; ';' makes a comment only at a
// line's start, so 'a ; b' is kept whole; the value begins after the first '='; a line without '='
// is no key.
TEST(IniProfile, ReadsAHandEditedFile) {
    testsupport::TempDir dir("ini");
    const fs::path path = dir.Path() / "Hand.ini";
    WriteBytes(path, kHandEdited);
    const platform::IniProfile ini(path.string());
    struct Case {
        const char* section;
        const char* key;
        const char* expected; // nullptr: the default
    };
    const std::vector<Case> cases = {
        {"Common", "AutoStartup", "1"},
        {"COMMON", "autostartup", "1"},
        {"  common ", " AUTOSTARTUP\t", "1"},
        {"Common", "ShowMainForm", "0"},
        {"Common", "Quoted", "single"},
        {"Common", "Unbalanced", "\"abc"},
        {"Common", "OnlyQuote", "\""},
        {"Common", "EmptyQuotes", ""},
        {"Common", "Empty", ""},
        {"Common", "Bare line", nullptr},
        {"Common", "Commented", nullptr},
        {"Common", ";Commented", nullptr},
        {"Common", "Inline", "a ; b"},
        {"Common", "Eq", "a=b"},
        {"Common", "Later", nullptr},
        {"Common", "orphan", nullptr},
        {"Device 1", "ip", "10.0.0.1"},
        {"Last", "Tail", "no newline"},
        {"Missing", "AutoStartup", nullptr},
        {"Common", "Missing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
    }
    // A missing file and a folder in the file's place both give the default.
    EXPECT_EQ(platform::IniProfile((dir.Path() / "none.ini").string()).ReadString("Common", "AutoStartup", "d"), "d");
    EXPECT_EQ(platform::IniProfile(dir.Str()).ReadString("Common", "AutoStartup", "d"), "d");

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // ReadSection differs from ReadString: values come raw with their quotes, every key of the
    // first [Common] is listed in file order with its own spelling, duplicates included, and a
    // line without '=' comes as a key with an empty value; blanks around key and value are still
    // trimmed.
    EXPECT_EQ(ini.ReadSection("common"),
              (Pairs{{"AutoStartup", "1"},
                     {"ShowMainForm", "\"0\""},
                     {"Quoted", "'single'"},
                     {"Unbalanced", "\"abc"},
                     {"OnlyQuote", "\""},
                     {"EmptyQuotes", "\"\""},
                     {"Empty", ""},
                     {"Bare line", ""},
                     {"autostartup", "2"},
                     {"Inline", "a ; b"},
                     {"Eq", "a=b"}}));
    EXPECT_EQ(ini.ReadSection("Last"), (Pairs{{"Tail", "no newline"}}));
    EXPECT_TRUE(ini.ReadSection("Missing").empty());
}

// Each case starts from the hand-edited file and expects exactly one line replaced: the key keeps
// its spelling from the file, the line becomes key=value without blanks and keeps its own line end
// (none for the last line); a bare line gains '=value', and a value with outer blanks is quoted.
TEST(IniProfile, WritingAnExistingKeyChangesOnlyItsLine) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* oldLine;
        const char* newLine;
        const char* readBack;
    };
    const std::vector<Case> cases = {
        {"common", "SHOWMAINFORM", "1", "  ShowMainForm=\"0\"  \r\n", "ShowMainForm=1\r\n", "1"},
        {"Common", "autostartup", "5", "AutoStartup = 1\r\n", "AutoStartup=5\r\n", "5"},
        {"Common", "Quoted", " spaced ", "Quoted='single'\n", "Quoted=\" spaced \"\n", " spaced "},
        {"Common", "bare LINE", "now set", "Bare line\r\n", "Bare line=now set\r\n", "now set"},
        {"Common", "Empty", "", "Empty=\r\n", "Empty=\r\n", ""},
        {"device 1", "IP", "10.0.0.2", "IP = 10.0.0.1\n", "IP=10.0.0.2\n", "10.0.0.2"},
        {"Last", "Tail", "end", "Tail=no newline", "Tail=end", "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        testsupport::TempDir dir("ini");
        const fs::path path = dir.Path() / "Hand.ini";
        WriteBytes(path, kHandEdited);
        ASSERT_TRUE(platform::IniProfile(path.string()).WriteString(c.section, c.key, c.value));
        std::string expected = kHandEdited;
        size_t at = expected.find(c.oldLine);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, std::string(c.oldLine).size(), c.newLine);
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(platform::IniProfile(path.string()).ReadString(c.section, c.key, "<default>"),
                  c.readBack);
    }
}

namespace {

// ASCII text in UTF-16LE, without the byte-order mark.
std::string Wide(const std::string& ascii) {
    // Puts a zero byte after each character, which is UTF-16LE only for ASCII.
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

// A file saved as "Unicode" by a Windows editor (UTF-16LE with its mark) reads as text, and a
// write keeps it so: every other character stays as it was.
TEST(IniProfile, AUtf16FileIsReadAsTextAndWrittenBackInUtf16) {
    // Read values come as UTF-8: U+00FC as C3 BC and the surrogate pair as F0 9F 98 80. The writes
    // replace Interval in place, add Title at the end of [Config] before [EasyIF] and append [New]
    // at the end, all in UTF-16LE with CR LF. UTF-8 'été' is stored as U+00E9 units, while the
    // byte C4 of the 8-bit name, not being UTF-8, is stored as the unit bytes C4 DC and reads back
    // as that byte.
    const std::string mark = "\xFF\xFE";
    const std::string u = std::string("\xFC\x00", 2);           // U+00FC
    const std::string smile = std::string("\x3D\xD8\x00\xDE", 4); // U+1F600, a surrogate pair
    const std::string before = mark + Wide("[Config]\r\nInterval=500\r\nName=Pr") + u + Wide("f") + smile +
                               Wide("\r\n[EasyIF]\r\nLogicalStationNumber=3\r\n");
    testsupport::TempDir dir("iniwide");
    const fs::path path = dir.Path() / "MXA.ini";
    WriteBytes(path, before);
    const platform::IniProfile ini(path.string());
    EXPECT_EQ(ini.ReadString("Config", "Interval", "200"), "500");
    EXPECT_EQ(ini.ReadString("Config", "Name", ""), "Pr\xC3\xBC" "f\xF0\x9F\x98\x80");
    EXPECT_EQ(ini.ReadString("EasyIF", "LogicalStationNumber", "1"), "3");
    EXPECT_EQ(ini.ReadSection("EasyIF").size(), 1u);

    ASSERT_TRUE(ini.WriteString("Config", "Interval", "250"));
    ASSERT_TRUE(ini.WriteString("New", "Device", "K\xC4L"));     // an 8-bit name (not UTF-8)
    ASSERT_TRUE(ini.WriteString("Config", "Title", "\xC3\xA9t\xC3\xA9")); // UTF-8
    const std::string after = mark + Wide("[Config]\r\nInterval=250\r\nName=Pr") + u + Wide("f") + smile +
                              Wide("\r\nTitle=") + std::string("\xE9\x00", 2) + Wide("t") + std::string("\xE9\x00", 2) +
                              Wide("\r\n[EasyIF]\r\nLogicalStationNumber=3\r\n[New]\r\nDevice=K") +
                              std::string("\xC4\xDC", 2) + Wide("L\r\n");
    EXPECT_EQ(ReadBytes(path), after);
    EXPECT_EQ(ini.ReadString("Config", "Interval", "200"), "250");
    EXPECT_EQ(ini.ReadString("New", "Device", ""), "K\xC4L") << "an 8-bit text reads back as written";

    // What UTF-8 cannot hold (a lone surrogate, one standing for a byte) stays as it was when
    // another key is written.
    const std::string odd = mark + Wide("[A]\r\nX=") + std::string("\x00\xD8", 2) + Wide("\r\nY=") +
                            std::string("\x85\xDC", 2) + Wide("\r\nZ=1\r\n");
    // X holds a lone high surrogate and Y the unit bytes 85 DC, which reads back as the byte 85;
    // writing Z must leave both byte pairs as they were.
    WriteBytes(path, odd);
    ASSERT_TRUE(ini.WriteString("A", "Z", "2"));
    std::string expected = odd;
    // The last six bytes are '1', CR and LF at two bytes each, so the first two of them are the
    // value's unit.
    expected.replace(expected.size() - 6, 2, Wide("2"));
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(ini.ReadString("A", "Y", ""), "\x85");
}

// A file saved as "Unicode big endian" (UTF-16BE with its mark) reads as the same text, and a
// write keeps its byte order: an 8-bit line added to it would leave it in neither encoding.
TEST(IniProfile, AUtf16BigEndianFileIsReadAsTextAndWrittenBackInItsByteOrder) {
    // Swaps each byte pair, turning UTF-16LE bytes into UTF-16BE.
    const auto big = [](const std::string& littleEndian) {
        std::string out = littleEndian;
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
        return out;
    };
    const std::string u = std::string("\xFC\x00", 2); // U+00FC
    const std::string before =
        "\xFE\xFF" + big(Wide("[Config]\r\nInterval=250\r\nExternal=1\r\nName=Pr") + u + Wide("f\r\n"));
    testsupport::TempDir dir("inibig");
    const fs::path path = dir.Path() / "MXA.ini";
    WriteBytes(path, before);
    const platform::IniProfile ini(path.string());
    EXPECT_EQ(ini.ReadString("Config", "Interval", "200"), "250");
    EXPECT_EQ(ini.ReadString("Config", "External", "0"), "1");
    EXPECT_EQ(ini.ReadString("Config", "Name", ""), "Pr\xC3\xBC" "f");
    EXPECT_EQ(ini.ReadSection("Config").size(), 3u);

    ASSERT_TRUE(ini.WriteString("Config", "Interval", "300"));
    ASSERT_TRUE(ini.WriteString("EasyIF", "LogicalStationNumber", "5"));
    // Both the replaced value and the appended section come in big-endian order after the FE FF
    // mark.
    EXPECT_EQ(ReadBytes(path), "\xFE\xFF" + big(Wide("[Config]\r\nInterval=300\r\nExternal=1\r\nName=Pr") + u +
                                               Wide("f\r\n[EasyIF]\r\nLogicalStationNumber=5\r\n")));
    EXPECT_EQ(ini.ReadString("Config", "Interval", "200"), "300");
    EXPECT_EQ(ini.ReadString("EasyIF", "LogicalStationNumber", "1"), "5");
}

// Lines may end in CR alone, as editors of older systems write them: every key is read, and a
// write keeps the file's own line ends (new lines end in CR LF).
TEST(IniProfile, LinesEndingInCrAloneAreLines) {
    testsupport::TempDir dir("inicr");
    const fs::path path = dir.Path() / "DEV.ini";
    // A lone CR ends the lines here, CR LF once; '; note' is a comment, so [Config] holds two
    // keys.
    WriteBytes(path, "[Config]\rInterval=250\r; note\rExternal=1\r\n[EasyIF]\rLogicalStationNumber=5\r");
    const platform::IniProfile ini(path.string());
    EXPECT_EQ(ini.ReadString("Config", "Interval", "200"), "250");
    EXPECT_EQ(ini.ReadString("Config", "External", "0"), "1");
    EXPECT_EQ(ini.ReadString("EasyIF", "LogicalStationNumber", "1"), "5");
    EXPECT_EQ(ini.ReadSection("Config").size(), 2u);
}

TEST(IniProfile, NewKeysAndSectionsGoWhereTheyBelong) {
    struct Case {
        const char* before; // nullptr: no file
        const char* section;
        const char* key;
        const char* after;
    };
    // The cases show where a write puts a new key: after the section's last key, before the
    // comments and blank lines after it; right after the header of an empty section; a final line
    // without its end first gets CR LF; a new section goes at the end; an empty or absent file
    // becomes the section alone; the byte-order mark stays; with two [A] sections only the first
    // gets the key, though y exists in the second; a key before any section does not count; names
    // are trimmed; new lines end in CR LF even where the file uses CR alone.
    const std::vector<Case> cases = {
        {"[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n", "A", "z",
         "[A]\r\nx=1\r\nz=v\r\n; note\r\n\r\n[B]\r\ny=2\r\n"},
        {"[A]\r\nx=1\r\n;c\r\n", "a", "k", "[A]\r\nx=1\r\nk=v\r\n;c\r\n"},
        {"[A]\r\n[B]\r\n", "B", "k", "[A]\r\n[B]\r\nk=v\r\n"},
        {"[A]", "A", "k", "[A]\r\nk=v\r\n"},
        {"[A]\nx=1", "A", "k", "[A]\nx=1\r\nk=v\r\n"},
        {"[A]\nx=1\n", "B", "k", "[A]\nx=1\n[B]\r\nk=v\r\n"},
        {"[A]\nx=1", "B", "k", "[A]\nx=1\r\n[B]\r\nk=v\r\n"},
        {"", "A", "k", "[A]\r\nk=v\r\n"},
        {nullptr, "A", "k", "[A]\r\nk=v\r\n"},
        {"\xEF\xBB\xBF[A]\r\n", "a", "k", "\xEF\xBB\xBF[A]\r\nk=v\r\n"},
        {"[A]\r\nx=1\r\n[B]\r\n[A]\r\ny=2\r\n", "A", "y", "[A]\r\nx=1\r\ny=v\r\n[B]\r\n[A]\r\ny=2\r\n"},
        {"k=old\r\n[A]\r\n", "A", "k", "k=old\r\n[A]\r\nk=v\r\n"},
        {"[A]\r\nx=1\r\n", "  New Section ", " Key ", "[A]\r\nx=1\r\n[New Section]\r\nKey=v\r\n"},
        // Lines ending in CR alone.
        {"[A]\rx=1\r[B]\ry=2\r", "a", "X", "[A]\rx=v\r[B]\ry=2\r"},
        {"[A]\rx=1\r[B]\ry=2\r", "A", "z", "[A]\rx=1\rz=v\r\n[B]\ry=2\r"},
        {"[A]\rx=1\r", "B", "k", "[A]\rx=1\r[B]\r\nk=v\r\n"},
        {"[A]\r\nx=1\r", "A", "k", "[A]\r\nx=1\rk=v\r\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        testsupport::TempDir dir("ini");
        const fs::path path = dir.Path() / "Settings.ini";
        if (cases[i].before) WriteBytes(path, cases[i].before);
        ASSERT_TRUE(platform::IniProfile(path.string()).WriteString(cases[i].section, cases[i].key, "v"));
        EXPECT_EQ(ReadBytes(path), cases[i].after);
        // No temporary or backup file is left beside the written one.
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"Settings.ini"});
    }
}

TEST(IniProfile, RefusesWhatItCannotWriteAndLeavesTheFileAlone) {
    testsupport::TempDir dir("ini");
    const fs::path path = dir.Path() / "Settings.ini";
    const std::string original = "[A]\r\nk=1\r\n";
    WriteBytes(path, original);
    const platform::IniProfile ini(path.string());
    struct Case {
        std::string section, key, value;
    };
    // Values with CR or LF, names with a line break or ']', and keys containing '=' or starting
    // with '[' or ';' after trimming are all refused.
    const std::vector<Case> cases = {
        {"A", "k", "two\r\nlines"}, {"A", "k", "cr\r"},      {"A", "k", "lf\n"},
        {"A", "k\n", "1"},          {"A\r\n[B", "k", "1"},    {"A]", "k", "1"},
        {"B]x", "k", "1"},
        // Keys the reader would cut at '=', or read as a section or a comment.
        {"A", "a=b", "1"},          {"A", " [Other]", "1"},   {"A", ";note", "1"},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key;
        // Each refusal sets errno to EINVAL and leaves the file's bytes as they were.
        EXPECT_EQ(errno, EINVAL) << c.section << "/" << c.key; // a reason for the message
        EXPECT_EQ(ReadBytes(path), original);
    }
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");

    // No folder: nothing is created.
    const fs::path nowhere = dir.Path() / "missing" / "Settings.ini";
    // A write into a folder that does not exist fails without creating it.
    EXPECT_FALSE(platform::IniProfile(nowhere.string()).WriteString("A", "k", "v"));
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    // A folder in the file's place is never replaced.
    fs::create_directory(dir.Path() / "folder.ini");
    EXPECT_FALSE(platform::IniProfile((dir.Path() / "folder.ini").string()).WriteString("A", "k", "v"));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "folder.ini"));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Settings.ini", "folder.ini"}));
}

// Lines without their mark ('=' or ']') are passed over line by line: a file of many of them
// reads as a file of ordinary lines does.
TEST(IniProfile, ManyLinesWithoutTheirMarkStillReadTheKeyAfterThem) {
    testsupport::TempDir dir("ini");
    const fs::path path = dir.Path() / "Many.ini";
    std::string text = "[A]\r\n";
    // Forty thousand lines alternate a line without '=' and '[x', which lacks ']' and so opens no
    // section; [B] after them must still be found.
    for (int i = 0; i < 20000; ++i) text += "no mark\r\n[x\r\n";
    text += "[B]\r\nk=found\r\n";
    WriteBytes(path, text);
    EXPECT_EQ(platform::IniProfile(path.string()).ReadString("B", "k", ""), "found");
}

// A pipe in a file's place is no file: reads and writes return at once, as for a folder, instead
// of waiting for a writer that may never come (a write holding the folder's lock meanwhile).
TEST(IniProfile, APipeInAFilesPlaceIsNeitherWaitedForNorReplaced) {
    testsupport::TempDir dir("inipipe");
    const fs::path pipe = dir.Path() / "Pipe.ini";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Should a call wait on the pipe, its other end is opened after 2 s, so that the test ends.
    std::atomic<bool> done{false};
    // Opening the write end with O_NONBLOCK succeeds only while a reader waits on the FIFO, so
    // after 2 s the rescuer frees a read blocked opening the pipe; the calls must have returned
    // within 1 s anyway.
    std::thread rescuer([&] {
        const auto from = std::chrono::steady_clock::now() + 2s;
        while (!done) {
            if (std::chrono::steady_clock::now() >= from) {
                const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) close(fd);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    const platform::IniProfile ini(pipe.string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ini.ReadString("A", "k", "default"), "default");
    EXPECT_TRUE(ini.ReadSection("A").empty());
    EXPECT_FALSE(ini.WriteString("A", "k", "v"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    done = true;
    rescuer.join();
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// Values the reader would trim or unquote are written in quotes; every other value as it is.
TEST(IniProfile, EveryValueReadsBackAsItWasWritten) {
    // The cases show the quoting rule: a value with leading or trailing blanks, or wrapped in a
    // matching pair of quotes, is written in double quotes, which the reader strips again
    // ('"host"' is written as '""host""'); a quote at one end only, or inside, stays bare because
    // the reader keeps unbalanced quotes. Each write replaces the one key, so the file stays a
    // single key line.
    testsupport::TempDir dir("ini");
    const platform::IniProfile ini((dir.Path() / "Values.ini").string());
    const struct {
        std::string value;
        std::string line;
    } cases[] = {
        {"plain", "k=plain"},           {"a b", "k=a b"},           {"", "k="},
        {"a\"b", "k=a\"b"},             {"\"", "k=\""},               {"'a\"", "k='a\""},
        {" PLC1", "k=\" PLC1\""},       {"PLC8 ", "k=\"PLC8 \""},     {"\tX", "k=\"\tX\""},
        {"'X'", "k=\"'X'\""},           {"\"host\"", "k=\"\"host\"\""}, {"  V.1  ", "k=\"  V.1  \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        ASSERT_TRUE(ini.WriteString("A", "k", c.value));
        EXPECT_EQ(c.value, ini.ReadString("A", "k", "default"));
        EXPECT_EQ("[A]\r\n" + c.line + "\r\n", ReadBytes(dir.Path() / "Values.ini"));
    }
}

TEST(IniProfile, LongValuesAreStoredWholeAndReadBackCut) {
    testsupport::TempDir dir("ini");
    const platform::IniProfile ini((dir.Path() / "Long.ini").string());
    std::string value(3000, 'x');
    // 'y' at index 2046 is the last character a read returns and 'z' at 2047 the first it drops,
    // so a cut one off either way fails.
    value[2046] = 'y';
    value[2047] = 'z';
    ASSERT_TRUE(ini.WriteString("A", "plain", value));
    // A hand-edited file may quote a long value: the quotes go before the cut.
    WriteBytes(dir.Path() / "Long.ini", ReadBytes(dir.Path() / "Long.ini") + "quoted=\"" + value + "\"\r\n");
    EXPECT_EQ(ini.ReadString("A", "plain", ""), value.substr(0, 2047));
    EXPECT_EQ(ini.ReadString("A", "quoted", ""), value.substr(0, 2047));
    // ReadSection returns all 3000 characters.
    EXPECT_EQ(ini.ReadSection("A").at(0).second, value);
}

TEST(IniProfile, WritesKeepTheFileModeAndSymbolicLinks) {
    testsupport::TempDir dir("ini");
    const fs::path real = dir.Path() / "Real.ini";
    const fs::path link = dir.Path() / "Link.ini";
    WriteBytes(real, "[A]\r\nk=1\r\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // A relative link to Real.ini; the write must go to the target and keep both the link and the
    // target's 0640 mode.
    fs::create_symlink(real.filename(), link);
    ASSERT_TRUE(platform::IniProfile(link.string()).WriteString("A", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "[A]\r\nk=2\r\n");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Link.ini", "Real.ini"}));
}

TEST(IniProfile, TwoProcessesWritingAtOnceLoseNoKey) {
    testsupport::TempDir dir("ini");
    const std::string path = (dir.Path() / "Shared.ini").string();
    const platform::IniProfile ini(path);
    ASSERT_TRUE(ini.WriteString("Keys", "start", "0"));
    constexpr int kPerProcess = 500;
    // The children write into 'Keys' and 'KEYS', one section since names match ignoring case; the
    // test expects keys a0..a499 and b0..b499 with values v0..v499.
    testsupport::ChildProcess first("IniWriter", {path, "Keys", "a", std::to_string(kPerProcess)});
    testsupport::ChildProcess second("IniWriter", {path, "KEYS", "b", std::to_string(kPerProcess)});
    ASSERT_GT(first.Pid(), 0);
    ASSERT_GT(second.Pid(), 0);
    // Meanwhile a reader always sees a whole file: the number of keys never drops.
    size_t seen = 0;
    // A reader must never see a partly written file: the key count it reads may only grow while
    // either child runs.
    while (first.Running() || second.Running()) {
        size_t now = ini.ReadSection("Keys").size();
        ASSERT_GE(now, seen);
        seen = now;
    }
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    const auto keys = ini.ReadSection("Keys");
    // 1001 keys are 500 from each child plus start; the map having as many entries shows no key is
    // repeated.
    ASSERT_EQ(keys.size(), 2u * kPerProcess + 1);
    std::map<std::string, std::string> byKey(keys.begin(), keys.end());
    ASSERT_EQ(byKey.size(), keys.size());
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kPerProcess; ++i)
            EXPECT_EQ(byKey[prefix + std::to_string(i)], "v" + std::to_string(i));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"Shared.ini"});
}
