#pragma once
// Shared by the shared-memory bus tests and their helper program: message payloads, hashes
// and the helper's output lines.
#include "common/JexMemoryStream.h"
#include "common/JexXmlItem.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mmftest {

inline uint64_t Fnv1a(const void* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

inline std::string HashText(const void* data, size_t size) {
    std::ostringstream out;
    out << std::hex << Fnv1a(data, size);
    return out.str();
}

// Bytes that differ with tag, sequence number and position.
inline std::string PayloadBytes(const std::string& tag, int seq, int size) {
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    uint64_t x = Fnv1a(tag.data(), tag.size()) ^ (static_cast<uint64_t>(seq) * 0x9E3779B97F4A7C15ull);
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return bytes;
}

// A message item: a list "Message" with "Seq" (U4) and "Data" (B, size bytes).
inline JexXmlItem PayloadItem(const std::string& tag, int seq, int size) {
    JexXmlItem item;
    item.SetTagName("Message");
    item.GetOrAddItem("Seq").SetU4(0, static_cast<uint32_t>(seq));
    std::string bytes = PayloadBytes(tag, seq, size);
    JexXmlItem& data = item.GetOrAddItem("Data");
    data.SetType(JexXmlItem::TypeB);
    data.SetData(bytes.data(), static_cast<int>(bytes.size()));
    return item;
}

inline std::string Encode(const JexXmlItem& item) {
    JexMemoryStream stream;
    item.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.GetMemory()), static_cast<size_t>(stream.GetSize()));
}

inline std::string Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The bytes of a Hex text.
inline std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The helper's output: one record per line, fields separated by blanks.
inline std::vector<std::vector<std::string>> ReadRecords(const std::string& path) {
    std::vector<std::vector<std::string>> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> record;
        std::string field;
        while (fields >> field) record.push_back(field);
        if (!record.empty()) records.push_back(record);
    }
    return records;
}

} // namespace mmftest
