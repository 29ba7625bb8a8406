#pragma once
// The map of an in-process PLC device from its port numbers to PLC addresses, read from the
// device's block file: each block binds Extension consecutive ports from Port to consecutive
// addresses from Address in one area (one bit per port in a bit area, one word per port in a
// word area).
//
// Every port number 0..99999 has its entry, found without a search; an entry names the block
// that mapped it last and its offset there, and the port's fields are built from them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One port of the device.
struct PlcPortData {
    bool Used = false;          // a block of this device maps it
    std::string DeviceAddress;  // the PLC device text of this port (area and address)
    std::string Area;           // the area of its block
    int64_t Address = 0;        // the block's address plus the port's offset in the block
    int PortNo = 0;
    bool IsHex = false;         // the area writes its addresses in hexadecimal
    bool IsBit = false;         // a bit area: one port per bit
    bool IsInput = false;       // the block stands in the Input list
    bool WriteOnly = false;     // the block is read only on request
};

// One block of the block file; the cyclic reads go by these.
struct PlcBlockData {
    std::string DeviceAddress;  // device text of the block's first address; its key
    int PortNo = 0;             // its first port
    bool IsHex = false;
    bool IsBit = false;
    int Extension = 1;          // number of ports, 1 to 99999
    bool WriteOnly = false;
    // Where a read of the block begins (empty: DeviceAddress) and how many bits of the first word
    // read come before its first port. A bit area is read in whole words from a word boundary:
    // words counted from an address between two boundaries would reach past the area's last
    // point when the block ends near it, and the PLC refuses the whole read.
    std::string ReadAddress;
    int ReadSkip = 0;
};

// What a device class knows of one area.
struct PlcArea {
    bool IsHex = false;
    bool IsBit = false;
};
// Area text -> its kind; an area of a block must be a key (compared exactly).
using PlcAreaTable = std::map<std::string, PlcArea>;

// The PLC device text of an address: the area followed by the address in eight digits, upper-
// case hexadecimal (IsHex; its last eight digits, as a 32-bit number) or decimal ("%08d").
std::string PlcDeviceText(const std::string& area, int64_t address, bool isHex);

class PlcPortMap {
public:
    static constexpr int kPortCount = 100000;

    PlcPortMap();

    // Maps the blocks of the file's Input and then Output list; earlier mappings are dropped.
    // Blocks of an unknown area or of 100000 ports or more are ignored, and so are ports past
    // 0..99999. Every mapped port of a block that is not write-only gets the value 0 in
    // publishedValues.
    void Load(const std::string& path, const PlcAreaTable& areas, std::map<int, int>& publishedValues);

    bool Used(int port) const;
    // Whether count ports from port on are all mapped by the Output list to consecutive
    // addresses of one area: what one block write from the first port's address covers.
    bool IsOutputRun(int port, int count) const;
    // The port's data; a port outside the table or not mapped reads as unused.
    PlcPortData Port(int port) const;
    // The blocks by device text (a later block of the same text replaces an earlier one).
    const std::map<std::string, PlcBlockData>& Blocks() const { return blocks_; }

private:
    struct Mapping {
        std::string area;
        int64_t address = 0;
        int portNo = 0;
        PlcArea kind;
        bool isInput = false;
        bool writeOnly = false;
    };
    struct Entry {
        int32_t mapping = -1;  // index into mappings_; -1 while not mapped
        int32_t offset = 0;
    };

    std::vector<Entry> entries_;
    std::vector<Mapping> mappings_;
    std::map<std::string, PlcBlockData> blocks_;
};
