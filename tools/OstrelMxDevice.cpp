// The device program of MX devices: the server's own MX device, run as a program of its own for
// a device whose settings say External=1.
//
//   OstrelMxDevice DEVICE
//
// The supervisor copies it from "Devices/" under the server's and the device's name and starts
// it with the device's name. It finds its server and device id in the server file, then opens
// the MX device on the device's settings and block files ("DEVICE.ini", "DEVICE.xml"): the same
// link adapters, cycle, status with cycle time, error codes and log lines as inside the server.
// Exit codes and signals as every device program (tools/device-program/DeviceProgram.h).
#include "devices/JexOstrelDeviceMx.h"
#include "tools/device-program/DeviceProgram.h"

int main(int argc, char** argv) {
    DeviceProgram program({"OstrelMxDevice", "MX"});
    if (const int refused = program.Start(argc, argv)) return refused;
    return program.RunPlcDevice<JexOstrelDeviceMx>();
}
