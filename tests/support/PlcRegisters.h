#pragma once
// The registers of the PLC simulators, through link clients of the test's own: D words of the
// MC simulator, DM words of the FINS simulator. A read that fails gives -1.
#include "platform/plc/FinsClient.h"
#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"

#include <cstdint>
#include <string>

namespace testsupport {

class McRegisters {
public:
    explicit McRegisters(uint16_t port) : client_(plc::McModel::kQJ71E71) {
        client_.SetTarget("127.0.0.1", port, 0, 0xFF);
        client_.Open();
    }
    int Read(const std::string& device) {
        int32_t value = -1;
        return client_.ReadDeviceBlock(device, 1, &value) == plc::kOk ? value : -1;
    }
    bool Write(const std::string& device, int32_t value) { return client_.WriteDeviceBlock(device, 1, &value) == plc::kOk; }

private:
    plc::McClient client_;
};

class FinsRegisters {
public:
    FinsRegisters(uint16_t port, plc::FinsProtocol protocol)
        : client_([&] {
              plc::FinsClientSettings settings;
              settings.host = "127.0.0.1";
              settings.port = port;
              settings.protocol = protocol;
              settings.destination = {0, 1, 0};
              return settings;
          }()) {
        client_.Open();
    }
    int Read(int word) {
        uint16_t value = 0;
        return client_.ReadWords(0x82, word, 1, &value) == plc::kOk ? value : -1;
    }
    bool Write(int word, uint16_t value) { return client_.WriteWords(0x82, word, 1, &value) == plc::kOk; }

private:
    plc::FinsClient client_;
};

} // namespace testsupport
