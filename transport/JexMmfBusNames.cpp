/*
 * Builds the seven kernel-object names of one end from a shared prefix, tagging each with this
 * side or the other, so one end's write buffer is the other end's read buffer.
 */
#include "transport/JexMmfBusNames.h"

JexMmfBusNames JexMmfBusNames::Make(bool global, const std::string& version, const std::string& mmfEventId,
                                    bool master, const std::string& infix) {
    const std::string prefix = (global ? std::string("Global\\") : std::string()) + version + mmfEventId + "_JEX_" + infix;
    const std::string own = master ? "_MASTER" : "_SLAVE";
    const std::string other = master ? "_SLAVE" : "_MASTER";
    JexMmfBusNames names;
    names.singleMutex = prefix + own + "_SINGLE_MUTEX";
    names.writeFile = prefix + own + "_FILE";
    names.writeMutex = prefix + own + "_FILE_MUTEX";
    // For a slave end this gives prefix + "_MASTER_FILE", the master end's writeFile.
    names.readFile = prefix + other + "_FILE";
    names.readMutex = prefix + other + "_FILE_MUTEX";
    names.ownEvent = prefix + own + "_READ_PROCESS_EVENT";
    names.peerEvent = prefix + other + "_READ_PROCESS_EVENT";
    return names;
}
