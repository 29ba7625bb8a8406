/*
 * Lists the machine's serial ports by scanning a tty class folder and turning each ttyS, ttyUSB or
 * ttyACM entry into a number in its family's block. EnumSerialPorts(ports) copies the folder name
 * from the test override or the default under a mutex, then hands it to the two-argument form,
 * which does the scan.
 */
#include "platform/SerialPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

const char* const kDefaultTtyClassFolder = "/sys/class/tty";

std::mutex folderLock;
std::string folderOverride;

// The number after prefix when the rest of name is only digits (at most six of them).
std::optional<int> NumberAfter(const std::string& name, const std::string& prefix) {
    // The length check rejects a bare prefix and more than six digits, so value stays at most
    // 999999 and cannot overflow an int. For example, "ttyS12" with prefix "ttyS" gives 12.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 6) return std::nullopt;
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    int value = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The serial core lists every possible ttyS line; only those whose port type is known
// (not 0, "unknown") have a UART behind them.
bool HasUart(const fs::path& entry) {
    std::ifstream typeFile(entry / "type");
    long type = 0;
    // A missing or unreadable type file makes the read fail, so that line counts as having no
    // UART.
    return typeFile >> type && type != 0;
}

} // namespace

void EnumSerialPorts(std::vector<int>& ports, const std::string& ttyClassFolder) {
    std::vector<int> uarts, usb, acm;
    std::error_code error;
    // An error ends the walk quietly. A folder that cannot be opened adds nothing, and a failing
    // increment keeps what was gathered so far.
    for (fs::directory_iterator it(ttyClassFolder, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        // For example, ttyUSB0 gives 101, ttyACM2 gives 203, and ttyS0 with a UART gives 1. Any
        // other name is skipped.
        if (auto k = NumberAfter(name, "ttyUSB")) {
            usb.push_back(101 + *k);
        } else if (auto k = NumberAfter(name, "ttyACM")) {
            acm.push_back(201 + *k);
        } else if (auto k = NumberAfter(name, "ttyS")) {
            if (HasUart(entry)) uarts.push_back(1 + *k);
        }
    }
    // Directory order is unspecified, so each family is sorted on its own. The results are
    // appended after whatever ports already held, because the vector is never cleared.
    for (std::vector<int>* family : {&uarts, &usb, &acm}) {
        std::sort(family->begin(), family->end());
        ports.insert(ports.end(), family->begin(), family->end());
    }
}

void EnumSerialPorts(std::vector<int>& ports) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(folderLock);
        // The name is copied under the lock, so the scan runs unlocked and a concurrent
        // SetTtyClassFolder cannot change the folder in the middle of a walk.
        folder = folderOverride.empty() ? kDefaultTtyClassFolder : folderOverride;
    }
    EnumSerialPorts(ports, folder);
}

void SetTtyClassFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(folderLock);
    folderOverride = folder;
}

} // namespace platform
