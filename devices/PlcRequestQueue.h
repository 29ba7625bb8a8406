#pragma once
// The requests an in-process PLC device has taken and not yet carried out: single-port set
// requests, block set requests and requested block reads. The device's event handlers add
// them on their threads; the cycle takes them all at once, so the handlers never wait for a
// PLC call.
//
// Write order: a port is listed at its first request and keeps that place until the cycle
// takes it; a newer request for it replaces the older one of its kind (a newer block over an
// older, longer one at the same port replaces only the words it has, and a block waiting at
// another port takes the newer block's words where the two overlap). So the list holds each
// port once; a pass writes the blocks in the order their ports first asked and the single-port
// requests after them, and every word ends as the newest block asked it. A block asked after a
// single-port request still waiting for one of its ports drops that request, which would
// otherwise overwrite the newer block.
#include "devices/PlcPortMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class PlcRequestQueue {
public:
    // What one write pass takes.
    struct Writes {
        std::vector<int> order;             // each port once, in order of arrival
        std::map<int, int> words;           // single-port requests: port -> value
        std::map<int, std::string> blocks;  // block requests: first port -> 2 bytes a word
        bool empty() const { return order.empty(); }
    };

    // Word i of a block request's bytes.
    static uint16_t Word(const std::string& bytes, size_t i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }

    // Single-port requests, in the map's (ascending) order.
    void AddWords(const std::map<int, int>& requests);
    // A block request: its words as 2 bytes each, low byte first. askedLater(p) tells whether
    // the block was asked after the single-port request waiting for its port p, if any; it is
    // called under the queue's lock, so no request can be added meanwhile.
    void AddBlock(int port, std::string bytes, const std::function<bool(int)>& askedLater = nullptr);
    Writes TakeWrites();

    // A block to read once; a second request for the same block before the read counts once.
    void AddRead(const PlcBlockData& block);
    // The blocks to read, by device text.
    std::map<std::string, PlcBlockData> TakeReads();
    bool HasReads() const;

private:
    void List(int port);

    mutable std::mutex lock_;
    Writes writes_;
    std::map<std::string, PlcBlockData> reads_;
};
