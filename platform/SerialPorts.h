#pragma once
// The machine's serial ports, numbered as the device settings store them ("ComPort"): the
// tty class folder of sysfs lists them, and each family gets its own block of numbers.
//   ttyS<k>   with a real UART behind it (its "type" is not 0) -> k + 1
//   ttyUSB<k>                                                   -> 101 + k
//   ttyACM<k>                                                   -> 201 + k
#include <string>
#include <vector>

namespace platform {

// Appends the numbers of the serial ports present: the UARTs, then the USB adapters, then the
// modems, each family in ascending order. A folder that cannot be read lists none.
void EnumSerialPorts(std::vector<int>& ports);
// The same for a given tty class folder (the default is /sys/class/tty).
void EnumSerialPorts(std::vector<int>& ports, const std::string& ttyClassFolder);

// Test hook: EnumSerialPorts(ports) reads this folder instead; an empty text restores the
// default.
void SetTtyClassFolder(const std::string& folder);

} // namespace platform
