// The device-type catalogue "MemoryDevice.xml": reader and built-in default.
#include "config/MainFormConfig.h"

#include "common/FileUtils.h"
#include "common/JexXmlItem.h"
#include "common/StringUtils.h"
#include "config/ConfigFolder.h"
#include "config/ConfigRules.h"
#include "config/WriteFailure.h"
#include "config/XmlFileReading.h"
#include "platform/MessageBox.h"

#include <cerrno>
#include <list>

namespace {

// Type elements in the order they are read; any other tag is ignored.
const char* const kTypeNames[] = {"MX", "OMRON", "VIRTUAL", "OTHERS", "DCON", "OPC", "MODBUS"};

// One MX area of the default catalogue; its flags are the attribute texts "0" or "1", put into the
// line as they stand.
struct MxArea {
    const char* id;
    const char* isHex;
    const char* isBit;
};
// The default MX areas in the order they are written; LoadDeviceTypes reads IsHex and IsBit back
// into mxAreaIsHex and mxAreaIsBit.
const MxArea kMxAreas[] = {
    {"A", "0", "0"},  {"B", "1", "1"},  {"CC", "0", "1"}, {"CN", "0", "0"}, {"CS", "0", "1"},
    {"D", "0", "0"},  {"L", "0", "1"},  {"M", "0", "1"},  {"R", "0", "0"},  {"S", "0", "1"},
    {"V", "0", "0"},  {"W", "1", "0"},  {"WW", "1", "0"}, {"WR", "1", "0"}, {"X", "1", "1"},
    {"Y", "1", "1"},  {"Z", "0", "0"},  {"ZR", "0", "0"},
};
// The default OMRON areas, written with InputOnly only, so they carry no hex or bit flags.
const char* const kOmronAreas[] = {"CIO",  "DM",   "E0DM", "E1DM", "E2DM", "E3DM", "E4DM",
                                   "E5DM", "E6DM", "E7DM", "E8DM", "E9DM", "EADM", "EBDM",
                                   "ECDM", "EDDM", "EEDM", "EFDM", "WR"};

// The quoted ID followed by blanks up to the column of the next attribute.
std::string PaddedId(const std::string& id, size_t width) {
    std::string text = "\"" + id + "\"";
    // The blanks make the next attribute line up: with width 2, id B gives "B" and two blanks, CC
    // gives "CC" and one; an id longer than the width still gets one blank.
    return text + std::string(width > id.size() ? width - id.size() + 1 : 1, ' ');
}

// The default catalogue, one string per line without line ends; it holds MX, OMRON, VIRTUAL and
// OTHERS only, so loading it yields no DCON, OPC or MODBUS record.
std::list<std::string> DefaultCatalogueLines() {
    const std::string in4(4, ' '), in8(8, ' '), in12(12, ' ');
    std::list<std::string> lines;
    lines.push_back("<Devices>");
    lines.push_back(in4 + "<MX External=\"OstrelMxDevice\">");
    lines.push_back(in8 + "<Areas>");
    for (const MxArea& a : kMxAreas)
        lines.push_back(in12 + "<Area ID=" + PaddedId(a.id, 2) + "IsHex=\"" + a.isHex +
                        "\" IsBit=\"" + a.isBit + "\" InputOnly=\"0\" />");
    lines.push_back(in8 + "</Areas>");
    lines.push_back(in8 + "<Address Min=\"0x00\" Max=\"0x0\"/>");
    lines.push_back(in8 + "<Extension Min=\"0x01\" Max=\"0x0\"/>");
    lines.push_back(in4 + "</MX>");
    lines.push_back(in4 + "<OMRON External=\"OstrelOmronDevice\">");
    lines.push_back(in8 + "<Areas>");
    for (const char* id : kOmronAreas)
        lines.push_back(in12 + "<Area ID=" + PaddedId(id, 4) + "InputOnly=\"0\" />");
    lines.push_back(in8 + "</Areas>");
    lines.push_back(in8 + "<Address Min=\"0x00\" Max=\"0x0\"/>");
    lines.push_back(in8 + "<Extension Min=\"0x01\" Max=\"0x0\"/>");
    lines.push_back(in4 + "</OMRON>");
    // VIRTUAL and OTHERS are written empty: they load as records with no areas and no External
    // program.
    lines.push_back(in4 + "<VIRTUAL>");
    lines.push_back(in4 + "</VIRTUAL>");
    lines.push_back(in4 + "<OTHERS>");
    lines.push_back(in4 + "</OTHERS>");
    lines.push_back("</Devices>");
    return lines;
}

} // namespace

// False only when the file is missing, which leaves the catalogue as it was; otherwise the
// catalogue is rebuilt and the result is true, even after a warning.
bool MainFormConfig::LoadDeviceTypes() {
    const std::string path = ConfigFilePath(kDeviceTypesFileName);
    // One that is there but cannot be reached is read as one that does not read (below), so
    // that no default is written over it.
    if (FileMissing(path)) return false;

    deviceTypeCatalogue.clear();
    // A file that does not read whole is still taken as the lenient read below gives it (often
    // nothing), as it always was; the operator learns why types are missing, since every device
    // of a missing type would not run.
    JexXmlItem whole;
    // The strict read only decides whether to warn; the records below come from the lenient
    // LoadFromFile whatever it finds.
    if (const std::string why = config::ReadXmlFile(path, whole); !why.empty())
        platform::MessageBox("Warning! Device type catalogue " + config::ShownPath(path) + " can not be read (" + why +
                                 "): device types it holds may be missing.",
                             "Warning", platform::MbOk | platform::MbIconWarning);
    JexXmlItem document;
    document.LoadFromFile(path);

    // Each type name is looked up once, so the catalogue holds at most one record per name, keyed
    // by the upper-case tag.
    for (const char* typeName : kTypeNames) {
        const std::string name = typeName;
        if (!document.ItemExists(name)) continue;
        JexXmlItem& type = document.Item(name);
        const bool isMx = name == "MX";
        // The MX flag maps are emptied only when an MX element is there; a file without one leaves
        // them as a previous load set them.
        if (isMx) {
            mxAreaIsHex.clear();
            mxAreaIsBit.clear();
        }

        DeviceTypeData record;
        record.Name = name;
        JexXmlItem& areas = type.Item("Areas");
        // An Areas element that holds no list leaves the record with no areas.
        if (areas.GetType() == JexXmlItem::TypeL) {
            for (int i = 0; i < areas.GetCount(); ++i) {
                JexXmlItem& area = areas.GetItem(i);
                // An id given twice is listed twice in Areas, and the flag maps keep the later
                // area's flags.
                const std::string id = Trim(area.GetAttribute("ID"));
                record.Areas.push_back(id);
                if (isMx) {
                    mxAreaIsHex[id] = config::ReadOneFlag(area.GetAttribute("IsHex"));
                    mxAreaIsBit[id] = config::ReadOneFlag(area.GetAttribute("IsBit"));
                }
                if (config::ReadOneFlag(area.GetAttribute("InputOnly")))
                    record.InputOnlyAreas.insert(id);
                // The default catalogue never writes OutputOnly, so areas read from it are never
                // output-only.
                if (config::ReadOneFlag(area.GetAttribute("OutputOnly")))
                    record.OutputOnlyAreas.insert(id);
            }
        }
        record.ExternalProgram = type.GetAttribute("External");
        JexXmlItem& address = type.Item("Address");
        record.AddressMin = StrToInt(address.GetAttribute("Min"));
        record.AddressMax = StrToInt(address.GetAttribute("Max"));
        JexXmlItem& extension = type.Item("Extension");
        record.ExtensionMin = StrToInt(extension.GetAttribute("Min"));
        record.ExtensionMax = StrToInt(extension.GetAttribute("Max"));
        deviceTypeCatalogue[name] = record;
    }
    return true;
}

void MainFormConfig::WriteDefaultDeviceTypes() {
    const std::string path = ConfigFilePath(kDeviceTypesFileName);
    // Only a missing file is written; an existing catalogue is left as it stands.
    if (!FileMissing(path)) return;
    // The returned warning text is dropped here, so a failed write is only logged.
    if (!WriteStringToFile(path, DefaultCatalogueLines(), "\r\n")) config::ReportWriteFailure(path, errno);
}
