/*
 * Turns the XML port map into three tables: for each port, its mapping index and offset; the list
 * of mappings; and the read blocks keyed by device text. Load fills them and adds a 0 published
 * value for each readable port. Used, IsOutputRun and Port answer from these tables, so they only
 * see mappings after Load.
 */
#include "devices/PlcPortMap.h"

#include "common/JexXmlItem.h"
#include "common/StringUtils.h"

#include <cstdio>

std::string PlcDeviceText(const std::string& area, int64_t address, bool isHex) {
    // Hex gives eight hex digits of the low 32 bits. Decimal gives eight zero-padded digits: area
    // "D", address 123 gives "D00000123".
    if (isHex) return area + IntToHex(static_cast<int32_t>(static_cast<uint32_t>(address)), 8);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(address));
    return area + digits;
}

PlcPortMap::PlcPortMap() : entries_(kPortCount) {}

void PlcPortMap::Load(const std::string& path, const PlcAreaTable& areas, std::map<int, int>& publishedValues) {
    JexXmlItem file;
    file.LoadFromFile(path);
    // Earlier tables are dropped, but publishedValues only gains entries; ports from an earlier
    // load keep theirs.
    entries_.assign(kPortCount, Entry{});
    mappings_.clear();
    blocks_.clear();

    // Inputs come first, then outputs. A later block with the same device text replaces the
    // earlier one in blocks_, and its ports overwrite the earlier entries.
    for (const bool isInput : {true, false}) {
        const char* tag = isInput ? "Input" : "Output";
        if (!file.ItemExists(tag)) continue;
        const JexXmlItem& list = file.Item(tag);
        if (list.GetType() != JexXmlItem::TypeL) continue;
        for (int i = 0; i < list.GetCount(); ++i) {
            const JexXmlItem& block = list.ChildAt(i);
            Mapping mapping;
            mapping.area = block.GetAttribute("Device");
            mapping.address = StrToInt(block.GetAttribute("Address"));
            mapping.portNo = StrToInt(block.GetAttribute("Port"));
            int extension = StrToInt(block.GetAttribute("Extension"));
            mapping.writeOnly = AtoL(block.GetAttribute("WriteOnly")) != 0;
            mapping.isInput = isInput;
            // A missing or non-positive Extension means a single port.
            if (extension <= 0) extension = 1;
            const auto area = areas.find(mapping.area);
            // A block with an unknown area, or with kPortCount or more ports, is dropped whole: no
            // mapping, no block, no ports.
            if (area == areas.end() || extension >= kPortCount) continue;
            mapping.kind = area->second;

            const std::string text = PlcDeviceText(mapping.area, mapping.address, mapping.kind.IsHex);
            PlcBlockData data{text, mapping.portNo, mapping.kind.IsHex, mapping.kind.IsBit, extension, mapping.writeOnly, {}, 0};
            // Bit reads start on a multiple of 16: address 35 gives ReadSkip 3 and a ReadAddress
            // built from 32.
            if (data.IsBit && mapping.address > 0 && mapping.address % 16 != 0) {
                data.ReadSkip = static_cast<int>(mapping.address % 16);
                data.ReadAddress = PlcDeviceText(mapping.area, mapping.address - data.ReadSkip, mapping.kind.IsHex);
            }
            blocks_[text] = std::move(data);
            const auto index = static_cast<int32_t>(mappings_.size());
            mappings_.push_back(mapping);
            for (int k = 0; k < extension; ++k) {
                const int64_t port = int64_t{mapping.portNo} + k;
                // Ports outside the table are skipped one by one, so a block running past the end
                // keeps its ports that fit.
                if (port < 0 || port >= kPortCount) continue;
                entries_[static_cast<size_t>(port)] = {index, k};
                // Write-only ports get no published value, since no read fills them.
                if (!mapping.writeOnly) publishedValues[static_cast<int>(port)] = 0;
            }
        }
    }
}

bool PlcPortMap::Used(int port) const {
    return port >= 0 && port < kPortCount && entries_[static_cast<size_t>(port)].mapping >= 0;
}

bool PlcPortMap::IsOutputRun(int port, int count) const {
    // Comparing count against kPortCount - port keeps port + count from overflowing.
    if (count < 1 || !Used(port) || count > kPortCount - port) return false;
    const Entry& first = entries_[static_cast<size_t>(port)];
    const Mapping& firstMapping = mappings_[static_cast<size_t>(first.mapping)];
    const int64_t firstAddress = firstMapping.address + first.offset;
    for (int i = 0; i < count; ++i) {
        const Entry& entry = entries_[static_cast<size_t>(port + i)];
        if (entry.mapping < 0) return false;
        const Mapping& mapping = mappings_[static_cast<size_t>(entry.mapping)];
        // Ports 10 to 12 on one output block D100 at offsets 0 to 2 give addresses 100, 101 and
        // 102, so the run holds. If port 11 belonged to D200, or to an input, it would fail.
        if (mapping.isInput || mapping.area != firstMapping.area || mapping.address + entry.offset != firstAddress + i)
            return false;
    }
    return true;
}

PlcPortData PlcPortMap::Port(int port) const {
    PlcPortData data;
    data.PortNo = port;
    // An unused port gives only PortNo, with the other fields at their defaults.
    if (!Used(port)) return data;
    const Entry& entry = entries_[static_cast<size_t>(port)];
    const Mapping& mapping = mappings_[static_cast<size_t>(entry.mapping)];
    data.Used = true;
    data.Area = mapping.area;
    data.Address = mapping.address + entry.offset;
    data.DeviceAddress = PlcDeviceText(mapping.area, data.Address, mapping.kind.IsHex);
    data.IsHex = mapping.kind.IsHex;
    data.IsBit = mapping.kind.IsBit;
    data.IsInput = mapping.isInput;
    data.WriteOnly = mapping.writeOnly;
    return data;
}
