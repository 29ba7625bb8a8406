#pragma once
// The kernel-object names of one end of a shared-memory bus. Both ends, and programs built
// elsewhere, must agree on them byte for byte: prefix P = "Global\" (with the global flag) +
// version + bus id, then "_JEX_" + the kind's infix ("MMF_EVENT" for the typed buses,
// "MMF_BUFFER_EVENT" for the byte buses) + the side + the object's suffix.
#include <string>

struct JexMmfBusNames {
    static constexpr const char* kTypedInfix = "MMF_EVENT";
    static constexpr const char* kBufferInfix = "MMF_BUFFER_EVENT";

    std::string singleMutex; // this side's single-instance mutex
    std::string readFile;    // the other side's buffer
    std::string readMutex;
    std::string writeFile;   // this side's buffer
    std::string writeMutex;
    std::string ownEvent;    // named after this side; this end's worker waits on it
    std::string peerEvent;   // named after the other side

    static JexMmfBusNames Make(bool global, const std::string& version, const std::string& mmfEventId,
                               bool master, const std::string& infix);
};
