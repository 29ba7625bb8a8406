// The per-device block files "<NAME>.xml" that bind port ranges to places in the equipment.
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/XmlFileReading.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <list>
#include <vector>

namespace {

enum class BlockKind { None, MxOmron, Dcon, Opc, Modbus };

BlockKind KindOf(const std::string& deviceType) {
    if (deviceType == "MX" || deviceType == "OMRON") return BlockKind::MxOmron;
    if (deviceType == "DCON") return BlockKind::Dcon;
    if (deviceType == "OPC") return BlockKind::Opc;
    if (deviceType == "MODBUS") return BlockKind::Modbus;
    return BlockKind::None;
}

// "CheckSum" and "IsArray": on only for the value 1 ("2" is off).
bool IsOne(const std::string& text) { return AtoL(text) == 1; }

// A block's Port and Extension. The MX and OMRON programs read them by StrToInt, so a "0x"
// number binds their ports; they are read the same way here, or the range would be dropped as
// unbound and gone from both files at the next save. Decimal text reads as it always did.
int BlockPortNo(const JexXmlItem& block, BlockKind kind) {
    const std::string text = block.GetAttribute("Port");
    return kind == BlockKind::MxOmron ? StrToInt(text) % config::kPortCount : config::ReadPortNo(text);
}

int BlockExtension(const JexXmlItem& block, BlockKind kind) {
    const std::string text = block.GetAttribute("Extension");
    return kind == BlockKind::MxOmron ? StrToInt(text) : AtoL(text);
}

// Sets the fields that a block binds on the range it matches (same Port and Extension).
void Bind(JexXmlItem& block, BlockKind kind, std::map<int, MainFormConfig::DevicePortData>& ranges,
          const std::string& groupId, int groupInterval) {
    auto found = ranges.find(BlockPortNo(block, kind));
    if (found == ranges.end() || found->second.Extension != BlockExtension(block, kind)) return;
    MainFormConfig::DevicePortData& range = found->second;
    switch (kind) {
    case BlockKind::MxOmron:
        range.Area = block.GetAttribute("Device");
        range.Address = StrToInt(block.GetAttribute("Address"));
        break;
    case BlockKind::Dcon:
        range.Area = block.GetAttribute("Module");
        range.Address = StrToInt(block.GetAttribute("Address"));
        range.CheckSum = IsOne(block.GetAttribute("CheckSum"));
        break;
    case BlockKind::Opc:  // Address keeps PortNo
        range.Area = block.GetAttribute("Type");
        range.GroupId = groupId;
        range.Interval = groupInterval;
        range.IsArray = IsOne(block.GetAttribute("IsArray"));
        range.RowCount = AtoL(block.GetAttribute("RowCount"));
        range.Tag = block.GetAttribute("Tag");
        break;
    case BlockKind::Modbus:
        range.Area = block.GetAttribute("Device");
        range.Address = StrToInt(block.GetAttribute("Address"));
        range.SlaveId = AtoL(block.GetAttribute("SlaveId"));
        break;
    case BlockKind::None:
        break;
    }
}

// "0x%X": upper-case digits of the 32-bit pattern, no leading zeros.
std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

// The attributes every block line starts with (all but MX and OMRON).
std::string PortAttributes(const MainFormConfig::DevicePortData& range) {
    return "Port=\"" + config::PortNoText(range.PortNo) + "\" Extension=\"" +
           IntToStr(range.Extension) + "\" WriteOnly=\"" + Flag(range.WriteOnly) + "\"";
}

// The comment of OPC files, its text in code page 950: "IsArray: " + "at present only String
// Array uses it, the length of each string = Extension/RowCount". The device programs read
// these files as 8-bit text, so the bytes stay exactly these.
const char* const kOpcComment =
    "IsArray: \xA5\xD8\xAB\x65\xA5\x75\xA6\xB3 String Array \xB7\x7C\xA5\xCE\xA8\xEC, "
    "\xA8\x43\xA4\x40\xA6\x72\xA6\xEA\xAA\xF8\xAB\xD7=Extension/RowCount";

} // namespace

void MainFormConfig::LoadBlockFiles() {
    unreadableBlockFiles_.clear();
    for (const auto& [id, type] : deviceTypeById) {
        const BlockKind kind = KindOf(type);
        if (kind == BlockKind::None) continue;
        auto name = deviceNameById.find(id);
        if (name == deviceNameById.end()) continue;
        auto device = devicePorts.find(name->second);
        if (device == devicePorts.end()) continue;
        std::map<int, DevicePortData>& ranges = device->second;

        const std::string path = DeviceFilePath(name->second, ".xml");
        if (path.empty() || FileMissing(path)) {
            // The owners of the ranges stay until the next read.
            ranges.clear();
            continue;
        }
        JexXmlItem root;
        if (const std::string why = config::ReadXmlFile(path, root); !why.empty()) {
            // Kept unbound, with their owners, and the file is not written over.
            unreadableBlockFiles_.insert(name->second);
            WarnOfUnreadableBlockFile(name->second, why);
            continue;
        }

        for (const char* listName : {"Input", "Output"}) {
            JexXmlItem& list = root.Item(listName);
            if (!config::IsList(list)) continue;
            for (int i = 0; i < list.GetCount(); ++i) {
                JexXmlItem& child = list.GetItem(i);
                if (kind != BlockKind::Opc) {
                    Bind(child, kind, ranges, std::string(), 0);
                    continue;
                }
                const std::string groupId = child.GetAttribute("ID");
                const int interval = AtoL(child.GetAttribute("Interval"));
                if (!config::IsList(child)) continue;  // a group without blocks
                for (int k = 0; k < child.GetCount(); ++k)
                    Bind(child.GetItem(k), kind, ranges, groupId, interval);
            }
        }

        // Drop the ranges no block binds, with their port owners.
        for (auto range = ranges.begin(); range != ranges.end();) {
            if (!range->second.Area.empty()) {
                ++range;
                continue;
            }
            const int64_t first = range->second.PortNo;
            const int64_t last = first + std::max(range->second.Extension, 1) - 1;
            portOwners.erase(portOwners.lower_bound(range->second.PortNo),
                             portOwners.upper_bound(static_cast<int>(
                                 std::min<int64_t>(last, std::numeric_limits<int>::max()))));
            range = ranges.erase(range);
        }
    }
}

bool MainFormConfig::BlockFileUnreadable(const std::string& deviceName) const {
    return unreadableBlockFiles_.count(deviceName) > 0;
}

std::string MainFormConfig::UnreadableBlockFileText(const std::string& deviceName) const {
    return "Warning! Block file " + config::ShownPath(DeviceFilePath(deviceName, ".xml")) + " of Device[" + deviceName +
           "] can not be read: its port ranges can not be changed until it reads again!";
}

void MainFormConfig::WarnOfUnreadableBlockFile(const std::string& deviceName, const std::string& why) {
    const std::string path = DeviceFilePath(deviceName, ".xml");
    if (!warnedBlockFiles_.insert(path + "\n" + why).second) return;
    platform::MessageBox("Warning! Block file " + config::ShownPath(path) + " of Device[" + deviceName +
                             "] can not be read (" + why +
                             "): the device's port ranges stay as they are, unbound, and the file is not written "
                             "until it reads again.",
                         "Warning", platform::MbOk | platform::MbIconWarning);
}

bool MainFormConfig::SaveBlockFile(const std::string& deviceName, const std::string& deviceType,
                                   const std::map<int, DevicePortData>& ports) {
    if (KindOf(deviceType) == BlockKind::None) return true;
    const std::string path = DeviceFilePath(deviceName, ".xml");
    if (path.empty()) return true;
    return WriteStringToFile(path, BlockFileLines(deviceType, ports), "\r\n");
}

std::list<std::string> MainFormConfig::BlockFileLines(const std::string& deviceType,
                                                      const std::map<int, DevicePortData>& ports) const {
    const BlockKind kind = KindOf(deviceType);
    const std::string in4(4, ' '), in8(8, ' '), in12(12, ' ');
    std::list<std::string> lines;
    lines.push_back("<PLC>");

    if (kind == BlockKind::Opc) {
        // A group's interval is the one of the highest port carrying its id, over both lists.
        std::map<std::string, int> groupInterval;
        for (const auto& [portNo, range] : ports) groupInterval[range.GroupId] = range.Interval;

        lines.push_back(in4 + "<!--");
        lines.push_back(in4 + kOpcComment);
        lines.push_back(in4 + "-->");
        for (const bool isInput : {true, false}) {
            std::map<std::string, std::vector<const DevicePortData*>> groups;
            for (const auto& [portNo, range] : ports)
                if (range.IsInput == isInput) groups[range.GroupId].push_back(&range);
            lines.push_back(in4 + (isInput ? "<Input>" : "<Output>"));
            for (const auto& [groupId, ranges] : groups) {
                lines.push_back(in8 + "<Group ID=\"" + groupId + "\" Interval=\"" +
                                IntToStr(groupInterval[groupId]) + "\">");
                for (const DevicePortData* range : ranges)
                    lines.push_back(in12 + "<Block " + PortAttributes(*range) + " Type=\"" +
                                    range->Area + "\" IsArray=\"" + Flag(range->IsArray) +
                                    "\" RowCount=\"" + IntToStr(range->RowCount) + "\" Tag=\"" +
                                    range->Tag + "\"/>");
                lines.push_back(in8 + "</Group>");
            }
            lines.push_back(in4 + (isInput ? "</Input>" : "</Output>"));
        }
    } else {
        for (const bool isInput : {true, false}) {
            lines.push_back(in4 + (isInput ? "<Input>" : "<Output>"));
            for (const auto& [portNo, range] : ports) {
                if (range.IsInput != isInput) continue;
                std::string line;
                if (kind == BlockKind::MxOmron) {
                    auto hex = mxAreaIsHex.find(range.Area);
                    const bool isHex =
                        deviceType == "MX" && hex != mxAreaIsHex.end() && hex->second;
                    line = "<Block Device=\"" + range.Area + "\" Address=\"" +
                           (isHex ? Hex(range.Address) : IntToStr(range.Address)) +
                           "\" Port=\"" + config::PortNoText(range.PortNo) + "\" Extension=\"" +
                           IntToStr(range.Extension) + "\" WriteOnly=\"" +
                           Flag(range.WriteOnly) + "\"/>";
                } else if (kind == BlockKind::Dcon) {
                    line = "<Block " + PortAttributes(range) + " Module=\"" + range.Area +
                           "\" Address=\"" + IntToStr(range.Address) + "\" CheckSum=\"" +
                           Flag(range.CheckSum) + "\"/>";
                } else {
                    line = "<Block " + PortAttributes(range) + " Device=\"" + range.Area +
                           "\" Address=\"" + IntToStr(range.Address) + "\" SlaveId=\"" +
                           IntToStr(range.SlaveId) + "\"/>";
                }
                lines.push_back(in8 + line);
            }
            lines.push_back(in4 + (isInput ? "</Input>" : "</Output>"));
        }
    }
    lines.push_back("</PLC>");
    return lines;
}
