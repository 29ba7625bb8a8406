#pragma once
// An MC protocol client over TCP (3E or 1E binary frames, by module model): the link under the
// stand-ins for the MX communication controls. One request at a time, one owner thread.
//
// Transfers name devices as the MX device does ("D00000100", "M100"; McDeviceName) and move
// 16-bit words held in 32-bit elements (the low 16 bits are sent). A bit device is moved in
// word units, 16 points to a word with the first device in bit 0; on the 1E frame a bit device
// whose first number is no multiple of 16 is moved in bit units, which that frame needs. A
// transfer longer than a request may carry (McLimits) is split; random writes go as one frame
// of word entries and one of bit entries (a bit entry is ON when bit 0 of its value is set).
//
// Results: 0, the PLC's end code, or the link failures of PlcLinkResult.h. A device or area the
// frame cannot carry is refused (kDeviceUnavailable) before anything is sent; a failed read
// leaves the caller's buffer untouched.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plc/Mc3EFrame.h"
#include "platform/plc/McLimits.h"
#include "platform/plc/PlcTcpLink.h"

namespace plc {

class McClient {
public:
    // Words one transfer may name at most: more than any block a device can configure.
    static constexpr int32_t kMaxTransferWords = 100000;

    explicit McClient(McModel model);

    // Where the module is and whom the frames address: network and PC number of the 3E frame;
    // the 1E frame carries only the PC number.
    void SetTarget(const std::string& host, uint16_t port, uint8_t network, uint8_t pc);

    // Connects: kOk, kNotConfigured (no host or port) or kConnectFailed. Transfers before Open
    // or after Close fail with kLinkLost; after a loss they reconnect by PlcTcpLink's rule.
    int Open();
    void Close();

    int ReadDeviceBlock(std::string_view device, int32_t count, int32_t* buffer);
    int WriteDeviceBlock(std::string_view device, int32_t count, const int32_t* buffer);
    // deviceList: count names separated by '\n'; element i of buffer goes to name i.
    int WriteDeviceRandom(std::string_view deviceList, int32_t count, const int32_t* buffer);

private:
    struct Target {
        McDevice device;
        bool isBit = false;
    };
    // Resolves a name for a transfer of that many words, or points when wordsOfBits is false
    // (a bit device's word takes 16 device numbers); the whole transfer must fit the frame.
    int Resolve(std::string_view name, uint64_t words, bool wordsOfBits, Target* target) const;
    // How a block transfer goes: its first device, whether in bit units (1E, a bit device off
    // a multiple of 16) and how many words one request carries.
    struct BlockPlan {
        Target target;
        bool bitUnits = false;
        uint32_t perRequest = 0;
        // The first device of the request after wordsDone words.
        McDevice PartStart(uint64_t wordsDone) const;
    };
    int PlanBlock(std::string_view device, int32_t count, bool read, BlockPlan* plan) const;
    // One request and its reply; data gets exactly dataBytes bytes on success.
    int Transfer(const std::vector<uint8_t>& request, size_t dataBytes, std::span<const uint8_t>* data);

    std::vector<uint8_t> ReadRequest(McDevice device, uint32_t points, bool bitUnits) const;
    std::vector<uint8_t> WriteRequest(McDevice device, std::span<const uint16_t> values, bool bitUnits) const;
    int WriteRandomEntries(const std::vector<McRandomEntry>& entries, bool bits);

    const McLimits& limits_;
    Mc3EFrame::Route route_;
    bool open_ = false;
    PlcTcpLink link_;
    std::vector<uint8_t> reply_;
};

} // namespace plc
