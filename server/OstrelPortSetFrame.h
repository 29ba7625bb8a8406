#pragma once
// "PortSetRequest" frames written straight from port values and read straight back, without the
// item tree of the message (OstrelPortSetRequest). Building and decoding that tree costs far
// more than its bytes (a full table is 400,000 items); the bytes themselves are fixed pieces
// with two numbers per port. The pieces are taken, once, from encoding the message's own
// template: the frame header and the items up to the "PortSetList" header, and one "Port" entry
// with the places of its "ID" and "Value" data. So a frame written here is byte for byte the
// frame of the item tree OstrelPortSetRequest builds from the same values.
//
// Reading recognises exactly that layout (any width of the list's count); a payload of any other
// layout, however valid, is left to the item decoder, which reads what a peer may send.
#include "server/OstrelEncodedFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class OstrelPortSetFrame {
public:
    // Lays the pieces out from the process-wide "PortSetRequest" template.
    OstrelPortSetFrame();

    // Writes one entry; the encoder counts them.
    class EntryWriter {
    public:
        void operator()(uint32_t port, uint32_t value);

    private:
        friend class OstrelPortSetFrame;
        EntryWriter(const OstrelPortSetFrame& layout, uint8_t* at, size_t room) : layout_(layout), at_(at), left_(room) {}
        const OstrelPortSetFrame& layout_;
        uint8_t* at_;
        size_t left_;
        size_t count_ = 0;
        bool overflow_ = false; // more entries than there was room for
    };

    // The frame of a message with the entries that fill(put) writes, in the order written (the
    // message wants ascending ports), at most maxEntries of them; put(port, value) writes one.
    // Null when the frame would pass the frame's cap (or fill writes more than maxEntries) or
    // no memory can be had: no part of such a message is sent.
    template <class Fill>
    OstrelEncodedFrame::Shared Encode(size_t maxEntries, Fill&& fill) const {
        // Room for one entry more than the cap allows tells a message that would pass it.
        if (maxEntries > MaxEntries()) maxEntries = MaxEntries() + 1;
        auto frame = std::make_shared<OstrelEncodedFrame>(bodyOffset_ + maxEntries * entry_.size());
        if (frame->Room() == nullptr) return nullptr;
        EntryWriter put(*this, frame->Room() + bodyOffset_, maxEntries * entry_.size());
        fill(put);
        if (put.overflow_ || !Finish(*frame, put.count_)) return nullptr;
        return frame;
    }
    // The same from table values (port -> value, ascending): each value as its low 16 bits; ports
    // outside the table are left out, as OstrelPortSetRequest::BuildTableValues leaves them.
    template <class Values>
    OstrelEncodedFrame::Shared EncodeTableValues(const Values& values) const {
        return Encode(values.size(), [&](EntryWriter& put) {
            for (const auto& entry : values) PutTableValue(put, entry.first, entry.second);
        });
    }
    // One table value, as EncodeTableValues writes it.
    static void PutTableValue(EntryWriter& put, int port, int value);

    // Reads a payload (L, name, item: the bytes after N) of this layout: calls visit(port,
    // value) for every entry in order and returns true. False, with nothing visited, for a payload
    // of any other layout.
    template <class Visit>
    bool Read(const uint8_t* payload, size_t size, Visit&& visit) const {
        size_t first = 0;
        size_t count = 0;
        if (!Recognise(payload, size, first, count)) return false;
        const uint8_t* entry = payload + first;
        for (size_t i = 0; i < count; ++i, entry += entry_.size())
            visit(LittleEndian(entry + idOffset_), LittleEndian(entry + valueOffset_));
        return true;
    }

    // Whether the template gave a layout this class can write and read. False only if the
    // message's template changed shape: then Encode gives no frame and Read leaves every payload
    // to the item decoder, and a test of this class fails, so the change cannot go unnoticed.
    bool Usable() const { return usable_; }

private:
    // Most entries a frame below the cap can hold.
    size_t MaxEntries() const;
    // Writes the header in front of count entries and sets the frame's place in its room.
    bool Finish(OstrelEncodedFrame& frame, size_t count) const;
    // Where the entries start and how many there are, for a payload of this layout.
    bool Recognise(const uint8_t* payload, size_t size, size_t& first, size_t& count) const;
    static uint32_t LittleEndian(const uint8_t* bytes) {
        return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }

    bool usable_ = false;
    std::vector<uint8_t> name_;       // the frame's name bytes (L of them)
    std::vector<uint8_t> itemPrefix_; // the message's items up to the "PortSetList" header
    std::vector<uint8_t> entry_;      // one "Port" entry with ID and Value 0
    size_t idOffset_ = 0;             // where in an entry the ID's and the Value's data lie
    size_t valueOffset_ = 0;
    size_t bodyOffset_ = 0;           // where Encode puts the first entry in its room
};
