/*
 * Checks that JexIniFile reads and writes INI files on disk. Each test writes its bytes into a
 * fresh TempDir, opens a JexIniFile on that path and compares what it returns. Section names match
 * without regard to case, and a missing file acts like an empty one. Written values reach the file
 * at once, so a second JexIniFile on the same path reads them.
 */
#include "common/JexIniFile.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

TEST(JexIniFile, ReadSectionSplitsTrimsAndKeepsTheLastOfAKey) {
    testsupport::TempDir dir("jexini");
    const fs::path path = dir.Path() / "Device.ini";
    // Each line tests one rule. The value starts after the first '=', and a line without '=' gives
    // an empty value. Lines whose key trims to nothing are dropped, as are ';' lines. Keys that
    // differ only in case stay separate, and quotes are kept.
    WriteBytes(path,
               "[Link]\r\n"
               "A = 1\r\n"
               "B=2=3\r\n"
               "C\r\n"
               "=4\r\n"
               "  = 5\r\n"
               "; D=6\r\n"
               "Dup=first\r\n"
               "dup=other case\r\n"
               "Dup=second\r\n"
               "Q=\"quoted\"\r\n"
               "[Other]\r\n"
               "E=7\r\n");
    JexIniFile ini(path.string());
    std::map<std::string, std::string> values{{"stale", "x"}};
    // The lower-case name still finds [Link]. The stale entry is gone, so the map is cleared
    // before it is filled, and reading stops at [Other].
    ini.ReadSection("link", values);
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"A", "1"},
                                                          {"B", "2=3"},
                                                          {"C", ""},
                                                          {"Dup", "second"},
                                                          {"dup", "other case"},
                                                          {"Q", "\"quoted\""}}));
    // A missing section, and below a missing file, still clear the map.
    ini.ReadSection("Missing", values);
    EXPECT_TRUE(values.empty());
    values["stale"] = "x";
    JexIniFile((dir.Path() / "none.ini").string()).ReadSection("Link", values);
    EXPECT_TRUE(values.empty());
}

TEST(JexIniFile, ReadStringDefaultsAndLimits) {
    testsupport::TempDir dir("jexini");
    const fs::path path = dir.Path() / "Options.ini";
    const std::string longValue(3000, '7');
    WriteBytes(path, "[COMMON]\r\nAutoStartup=\r\nShowMainForm = 0 \r\nLong=" + longValue + "\r\n");
    JexIniFile ini(path.string());
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    };
    // The 3000-character value comes back cut to its first 2047 characters.
    const std::vector<Case> cases = {
        {"COMMON", "AutoStartup", ""},          // present but empty: not the default
        {"Common", "showmainform", "0"},
        {"COMMON", "RunVirodEzo", "default"},   // missing key
        {"Nothing", "AutoStartup", "default"},  // missing section
        {"COMMON", "Long", longValue.substr(0, 2047)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.key;
    EXPECT_EQ(JexIniFile((dir.Path() / "none.ini").string()).ReadString("COMMON", "AutoStartup", "d"), "d");
}

TEST(JexIniFile, WritesThroughBackslashPathsAndCreatesTheFile) {
    testsupport::TempDir dir("jexini");
    fs::create_directory(dir.Path() / "config");
    // Backslashes act as separators, so the file lands in config/OstrelServer.ini, as the read of
    // the real path shows.
    const std::string windowsStyle = dir.Str() + "\\config\\OstrelServer.ini";
    JexIniFile ini(windowsStyle);
    EXPECT_TRUE(ini.WriteString("COMMON", "AutoStartup", "1"));
    EXPECT_TRUE(ini.WriteString("COMMON", "RestartDeviceByWeekDays", "1,3,5"));
    EXPECT_TRUE(ini.WriteString("COMMON", "AutoStartup", "0"));
    const fs::path real = dir.Path() / "config" / "OstrelServer.ini";
    // Rewriting AutoStartup replaces its line where it stands, and every line ends in CRLF.
    EXPECT_EQ(ReadBytes(real), "[COMMON]\r\nAutoStartup=0\r\nRestartDeviceByWeekDays=1,3,5\r\n");
    EXPECT_EQ(ini.ReadString("common", "autostartup", "x"), "0");
    EXPECT_EQ(JexIniFile(real.string()).ReadString("COMMON", "RestartDeviceByWeekDays", ""), "1,3,5");

    // A missing folder is not created; the write says it did not take place.
    EXPECT_FALSE(JexIniFile(dir.Str() + "\\absent\\x.ini").WriteString("A", "k", "v"));
    EXPECT_FALSE(fs::exists(dir.Path() / "absent"));
}
