/*
 * Tests LogFilePurger::Purge. It gets a folder, the base name's Parts, the link, the date folder
 * flags, an age in days and the current time. It deletes only files named like the logger's own
 * whose last write is old enough, both in the folder and in its date folders. Date folders left
 * empty are removed, and a link in place of a date folder is not followed. It does nothing when
 * the base name is empty or the age is 0.
 */
#include "common/LogFilePurger.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates the file (and its folders) and sets its last-write time to the local date and time.
void MakeFile(const fs::path& path, int year, int month, int day, int hour, int minute) {
    // The write time is set after the bytes are written, since writing would move it to the
    // present.
    testsupport::WriteBytes(path, "line\r\n");
    ASSERT_TRUE(testsupport::SetLocalWriteTime(path, year, month, day, hour, minute)) << path;
}

} // namespace

TEST(LogFilePurger, DeletesOnlyTheLoggersOwnOldFilesInItsDateFolders) {
    testsupport::TempDir dir("logpurge");
    const fs::path logs = dir.Path() / "logs";
    const fs::path outside = dir.Path() / "outside";
    // Now: 20 March 2024, 12:00 local time; files seven calendar days old or older go.
    struct File {
        fs::path path;
        int day, hour;
        bool kept;
    };
    // The cut is by calendar day: 20 minus 7 is the 13th. So 23:00 on the 13th goes, while 00:00
    // on the 14th stays.
    const std::vector<File> files = {
        {logs / "2024/03/05/App_20240305.log", 5, 10, false},
        {logs / "2024/03/13/App_20240313_235900.log", 13, 23, false},
        {logs / "2024/03/14/App_20240314_1.log", 14, 0, true},
        {logs / "2024/03/21/App_20240321.log", 21, 9, true}, // in the future
        {logs / "App.log", 1, 0, false},
        {logs / "App_20240301_2.log", 1, 0, false},
        {logs / "App_20240301.txt", 1, 0, true},        // another extension
        {logs / "Other_20240301.log", 1, 0, true},      // another base
        {logs / "2024/03/01/Foreign.log", 1, 0, true},  // not named like the logger's files
        {logs / "archive/App_20240301.log", 1, 0, true}, // not a date folder
        {logs / "2024/3/App_20240301.log", 1, 0, true},  // not a two-digit month folder
        {outside / "App_20240309.log", 9, 0, true},      // reached only through a link
    };
    for (const File& f : files) MakeFile(f.path, 2024, 3, f.day, f.hour, 0);
    // The linked folder has a date folder's name and holds an old own file, and that file must
    // survive.
    fs::create_directory_symlink(outside, logs / "2024/03/09");
    // A date folder with no files at all is removed as well.
    fs::create_directories(logs / "2024/03/02"); // an empty date folder

    LogFilePurger::Settings settings;
    settings.folder = logs.string() + "/";
    settings.name = LogFileNamer().Split(logs.string() + "/App.log");
    settings.linkString = "_";
    settings.dirByYear = settings.dirByMonth = settings.dirByDay = true;
    settings.outofDateDays = 7;
    // Now is 20 March 2024 at 12:00 local time, the time the ages are measured from.
    LogFilePurger::Purge(settings, EncodeDateTime(2024, 3, 20, 12, 0, 0, 0));

    for (const File& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
    // Date folders emptied by the purge are removed.
    EXPECT_FALSE(fs::exists(logs / "2024/03/05"));
    EXPECT_FALSE(fs::exists(logs / "2024/03/13"));
    EXPECT_FALSE(fs::exists(logs / "2024/03/02"));
    EXPECT_TRUE(fs::exists(logs / "2024/03/14"));
    EXPECT_TRUE(fs::is_symlink(logs / "2024/03/09"));
    // The 1 March folder still holds a foreign file, so it stays.
    EXPECT_TRUE(fs::exists(logs / "2024/03/01"));
}

TEST(LogFilePurger, DoesNothingWithoutABaseNameOrAnAge) {
    testsupport::TempDir dir("logpurgenone");
    const fs::path old = dir.Path() / "20240101.log";
    const fs::path own = dir.Path() / "App_20240101.log";
    MakeFile(old, 2024, 1, 1, 0, 0);
    MakeFile(own, 2024, 1, 1, 0, 0);
    const JexDateTime now = EncodeDateTime(2024, 3, 20, 12, 0, 0, 0);

    LogFilePurger::Settings settings;
    settings.folder = dir.Str() + "/";
    // Splitting a bare folder path gives an empty base, and "20240101.log" has the form of a
    // no-base name.
    settings.name = LogFileNamer().Split(dir.Str() + "/");
    LogFilePurger::Purge(settings, now);
    EXPECT_TRUE(fs::exists(old));

    settings.name = LogFileNamer().Split(dir.Str() + "/App.log");
    settings.outofDateDays = 0;
    // An age of 0 turns purging off, even for an own file that is old.
    LogFilePurger::Purge(settings, now);
    EXPECT_TRUE(fs::exists(own));

    settings.outofDateDays = 7;
    LogFilePurger::Purge(settings, now);
    EXPECT_FALSE(fs::exists(own));
    // The no-base file is still not the logger's own once a base is set.
    EXPECT_TRUE(fs::exists(old));
}
