#include "platform/SerialPorts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A tty class folder as sysfs shows it: one folder per line, a "type" file on serial lines.
class SerialPortsTest : public ::testing::Test {
protected:
    void Line(const std::string& name, const char* type = nullptr) {
        fs::create_directories(dir.Path() / name);
        if (type) testsupport::WriteBytes(dir.Path() / name / "type", type);
    }
    testsupport::TempDir dir{"serialports"};
};

TEST_F(SerialPortsTest, FamiliesAreNumberedApartAndEachAscending) {
    Line("ttyS10", "4\n");
    Line("ttyS1", "4\n");
    Line("ttyS0", "0\n");  // a line the serial core lists without a UART behind it
    Line("ttyS2");         // no type: not known to be a UART
    Line("ttyACM2");
    Line("ttyUSB3");
    Line("ttyUSB0");
    for (const char* other : {"tty1", "console", "ptmx", "ttyUSB", "ttyS1a", "ttyACM-1", "ttyUSB1234567"})
        Line(other, "4\n");

    std::vector<int> ports = {7};  // appended to, not replaced
    platform::EnumSerialPorts(ports, dir.Str());
    EXPECT_EQ(ports, (std::vector<int>{7, 2, 11, 101, 104, 203}));
}

TEST_F(SerialPortsTest, MissingFolderListsNone) {
    std::vector<int> ports;
    platform::EnumSerialPorts(ports, (dir.Path() / "absent").string());
    EXPECT_TRUE(ports.empty());
}

TEST_F(SerialPortsTest, FolderCanBeReplacedForTheWholeProgram) {
    Line("ttyS1", "4");
    Line("ttyUSB0");
    Line("ttyACM2");
    platform::SetTtyClassFolder(dir.Str());
    std::vector<int> ports;
    platform::EnumSerialPorts(ports);
    platform::SetTtyClassFolder("");
    EXPECT_EQ(ports, (std::vector<int>{2, 101, 203}));

    // The machine's own folder again: whatever it lists, nothing from the fake one.
    std::vector<int> machine;
    platform::EnumSerialPorts(machine);
    EXPECT_EQ(std::count(machine.begin(), machine.end(), 203), fs::exists("/sys/class/tty/ttyACM2") ? 1 : 0);
}

} // namespace
