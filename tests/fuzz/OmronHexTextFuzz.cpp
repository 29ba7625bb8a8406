// Feeds arbitrary text to the OMRON adapters' reading of device texts ("DM" and a word number)
// and of the hexadecimal words a control answers with. Input: one byte of word count, then the
// text.
#include "devices/JexOmronDeviceText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t count = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    JexOmronDeviceText device;
    if (ParseOmronDeviceText(text, &device)) {
        if (text.size() <= 3) __builtin_trap();
        if (device.area == JexOmronArea::kExDM && (device.bank < 0 || device.bank > 15 || device.bank == 8 ||
                                                   device.bank == 9))
            __builtin_trap();
    }

    // One element past the count shows a write beyond it.
    std::vector<int32_t> buffer(static_cast<size_t>(count) + 1, -1);
    const bool decoded = DecodeOmronWords(text, count, buffer.data());
    if (decoded != (text.size() >= 4 * static_cast<size_t>(count))) __builtin_trap();
    if (buffer[static_cast<size_t>(count)] != -1) __builtin_trap();
    for (int32_t i = 0; decoded && i < count; ++i)
        if (buffer[static_cast<size_t>(i)] < 0 || buffer[static_cast<size_t>(i)] > 0xFFFF) __builtin_trap();
    return 0;
}
