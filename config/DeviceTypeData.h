#pragma once
// One device type of the catalogue "MemoryDevice.xml": its external program, the memory areas a
// port block can be bound to, and the bounds of block addresses and lengths.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct DeviceTypeData {
    std::string Name;             // the type name, e.g. "MX"
    std::string ExternalProgram;  // program "Devices/" + this + ".exe"; empty names none
    std::vector<std::string> Areas; // in document order, duplicates kept
    std::set<std::string> InputOnlyAreas;
    std::set<std::string> OutputOnlyAreas;
    int32_t AddressMin;
    int32_t AddressMax;   // with AddressMin 0 and AddressMax 0 the pair sets no bound
    int32_t ExtensionMin;
    int32_t ExtensionMax;

    DeviceTypeData() : AddressMin(0), AddressMax(0), ExtensionMin(0), ExtensionMax(0) {}
};
