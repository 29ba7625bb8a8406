// The device-type catalogue: the built-in default file, the reader's rules, and that an
// existing catalogue is never replaced.
#include "tests/config/ConfigTestSupport.h"
#include "platform/SystemErrorText.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace {

using configtest::ConfigFixture;
using configtest::CrLf;
using configtest::ReadBytes;
using configtest::WriteBytes;

// Nothing is loaded in SetUp, so there is no configuration folder until a test writes a file.
class DeviceTypes : public ConfigFixture {};

// Names of the areas whose flag is true, so a flag map can be compared as a set.
std::set<std::string> TrueAreas(const std::map<std::string, bool>& flags) {
    std::set<std::string> names;
    for (const auto& [name, on] : flags)
        if (on) names.insert(name);
    return names;
}

TEST_F(DeviceTypes, DefaultCatalogueIsTheGoldenFileAndReadsBackAsFourTypes) {
    // With no configuration folder, loading fails and leaves the catalogue empty.
    ASSERT_FALSE(std::filesystem::exists(ConfigPath()));
    EXPECT_FALSE(form_.LoadDeviceTypes());
    EXPECT_TRUE(form_.deviceTypeCatalogue.empty());

    form_.WriteDefaultDeviceTypes();  // creates the missing folder too
    const std::string written = ReadBytes(ConfigFile("MemoryDevice.xml"));
    const std::string golden = configtest::Golden("MemoryDevice.xml");
    // Counting the golden file's line feeds first makes a damaged golden file fail here, instead
    // of passing a comparison with equally damaged output.
    ASSERT_EQ(55, std::count(golden.begin(), golden.end(), '\n'));
    EXPECT_EQ(golden, written);

    ASSERT_TRUE(form_.LoadDeviceTypes());
    const auto& types = form_.deviceTypeCatalogue;
    // The lambda collects the catalogue's keys, so only the set of type names is compared here.
    ASSERT_EQ((std::set<std::string>{"MX", "OMRON", "VIRTUAL", "OTHERS"}),
              [&] { std::set<std::string> k; for (auto& t : types) k.insert(t.first); return k; }());

    const DeviceTypeData& mx = types.at("MX");
    EXPECT_EQ("MX", mx.Name);
    EXPECT_EQ("OstrelMxDevice", mx.ExternalProgram);
    // Areas keep the file's order, which is not alphabetical: WW and WR follow W.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "CC", "CN", "CS", "D", "L", "M", "R", "S", "V",
                                        "W", "WW", "WR", "X", "Y", "Z", "ZR"}),
              mx.Areas);
    EXPECT_EQ((std::set<std::string>{"B", "W", "WW", "WR", "X", "Y"}), TrueAreas(form_.mxAreaIsHex));
    EXPECT_EQ((std::set<std::string>{"B", "CC", "CS", "L", "M", "S", "X", "Y"}),
              TrueAreas(form_.mxAreaIsBit));
    // Both maps hold all 18 MX areas, with false for those missing from the sets above.
    EXPECT_EQ(18u, form_.mxAreaIsHex.size());
    EXPECT_EQ(18u, form_.mxAreaIsBit.size());

    const DeviceTypeData& omron = types.at("OMRON");
    EXPECT_EQ("OstrelOmronDevice", omron.ExternalProgram);
    EXPECT_EQ((std::vector<std::string>{"CIO", "DM", "E0DM", "E1DM", "E2DM", "E3DM", "E4DM",
                                        "E5DM", "E6DM", "E7DM", "E8DM", "E9DM", "EADM", "EBDM",
                                        "ECDM", "EDDM", "EEDM", "EFDM", "WR"}),
              omron.Areas);

    // The default catalogue sets no address limits and no only-areas, and it gives an extension
    // minimum of 1 only to the two types that list areas.
    struct Bounds { const char* type; int extMin; int areas; };
    for (const Bounds& b : {Bounds{"MX", 1, 18}, Bounds{"OMRON", 1, 19}, Bounds{"VIRTUAL", 0, 0},
                            Bounds{"OTHERS", 0, 0}}) {
        SCOPED_TRACE(b.type);
        const DeviceTypeData& t = types.at(b.type);
        EXPECT_EQ(0, t.AddressMin);
        EXPECT_EQ(0, t.AddressMax);
        EXPECT_EQ(b.extMin, t.ExtensionMin);
        EXPECT_EQ(0, t.ExtensionMax);
        EXPECT_EQ(size_t(b.areas), t.Areas.size());
        EXPECT_TRUE(t.InputOnlyAreas.empty());
        EXPECT_TRUE(t.OutputOnlyAreas.empty());
    }
    EXPECT_EQ("", types.at("VIRTUAL").ExternalProgram);
    EXPECT_EQ("", types.at("OTHERS").ExternalProgram);
}

// Whatever an existing catalogue holds, also nothing at all or under another letter case,
// the default is not written over it nor beside it.
TEST_F(DeviceTypes, ExistingCatalogueIsNeverReplaced) {
    // Each case leaves only the given file in a fresh folder, then loads, writes the default and
    // loads again.
    struct Case { const char* name; const char* fileName; std::string bytes; size_t types; };
    const Case cases[] = {
        {"empty file", "MemoryDevice.xml", "", 0},
        {"own catalogue", "MemoryDevice.xml", CrLf({"<Devices>", "<OPC External=\"X\"/>", "</Devices>"}), 1},
        {"other letter case", "memorydevice.XML", CrLf({"<Devices><VIRTUAL/></Devices>"}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ConfigPath());
        WriteBytes(ConfigFile(c.fileName), c.bytes);
        MainFormConfig form;
        // The stale entry checks that loading replaces the whole catalogue instead of adding to
        // it.
        form.deviceTypeCatalogue["STALE"] = DeviceTypeData();

        // Even an empty file loads successfully, with zero types.
        EXPECT_TRUE(form.LoadDeviceTypes());
        form.WriteDefaultDeviceTypes();
        EXPECT_TRUE(form.LoadDeviceTypes());

        EXPECT_EQ(c.types, form.deviceTypeCatalogue.size());
        EXPECT_EQ(0u, form.deviceTypeCatalogue.count("STALE"));
        auto files = configtest::Snapshot(ConfigPath());
        // A single file in the folder proves that no default was placed beside a catalogue of
        // another letter case.
        ASSERT_EQ(1u, files.size());
        EXPECT_EQ(c.fileName, files.begin()->first);
        EXPECT_EQ(c.bytes, files.begin()->second);
    }
}

// A catalogue that does not read whole is taken as before, and a box says why types may be
// missing; one that reads, or an empty one, shows none.
TEST_F(DeviceTypes, ACatalogueThatDoesNotReadWholeIsShown) {
    const std::string whole = CrLf({"<Devices>", "<MX External=\"X\"/>", "<OMRON/>", "</Devices>"});
    struct Case {
        const char* name;
        std::string bytes;
        std::string why; // empty: no box
    };
    const Case cases[] = {
        {"whole", whole, ""},
        {"empty", "", ""},
        {"cut short", whole.substr(0, whole.size() - 12), "line 3: the text ends inside <Devices> of line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(ConfigFile("MemoryDevice.xml"), c.bytes);
        // MessageBoxRecorder collects the boxes raised while it lives.
        testsupport::MessageBoxRecorder boxes;
        MainFormConfig form;
        // Even the cut-short file counts as loaded, so the caller has no reason to write the
        // default over it.
        EXPECT_TRUE(form.LoadDeviceTypes());
        const auto shown = boxes.Boxes();
        if (c.why.empty()) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Warning! Device type catalogue " + ConfigFile("MemoryDevice.xml").string() +
                                     " can not be read (" + c.why + "): device types it holds may be missing.");
        EXPECT_EQ(shown[0].caption, "Warning");
    }
}

// A catalogue that is there but cannot be reached (a link loop, a folder that may not be
// searched) is not a missing one: no default is written over it, and a box says why types may
// be missing.
TEST_F(DeviceTypes, ACatalogueThatCannotBeReachedIsShownAndNeverReplaced) {
    std::filesystem::create_directories(ConfigPath());
    // The link points to its own name in the same folder, so opening it loops and fails with
    // ELOOP.
    std::filesystem::create_symlink("MemoryDevice.xml", ConfigFile("MemoryDevice.xml"));
    testsupport::MessageBoxRecorder boxes;
    MainFormConfig form;
    // The link must survive whichever way the load goes.
    if (!form.LoadDeviceTypes()) form.WriteDefaultDeviceTypes(); // as start-up does
    // symlink_status looks at the link itself, so this holds only if nothing was written in its
    // place.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(ConfigFile("MemoryDevice.xml"))));
    EXPECT_TRUE(form.deviceTypeCatalogue.empty());
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Warning! Device type catalogue " + ConfigFile("MemoryDevice.xml").string() +
                                 " can not be read (cannot be read: " + platform::SystemErrorText(ELOOP) +
                                 "): device types it holds may be missing.");
}

TEST_F(DeviceTypes, ReaderRules) {
    // The root may have any name, type elements are found at any depth, and an element of an
    // unrecognised type such as S7 is skipped.
    WriteBytes(ConfigFile("MemoryDevice.xml"),
               CrLf({"<Catalogue>",
                     "  <MX External=\" MxProg \">",
                     "    <Extension Min=\"16\" Max=\"\"/>",
                     "    <Areas>",
                     "      <Area ID=\" A \" IsHex=\"01\" IsBit=\" 1 \"/>",
                     "      <Zone ID=\"B\" IsHex=\"2\" IsBit=\"yes\" InputOnly=\"1\"/>",
                     "      <Area ID=\"C\" IsBit=\"1\" OutputOnly=\" 1\"/>",
                     "      <Area ID=\"C\" IsHex=\"1\" IsBit=\"0\"/>",
                     "      <Area ID=\"B\"/>",
                     "    </Areas>",
                     "    <Address Min=\"0x1F\" Max=\"0x10\"/>",
                     "  </MX>",
                     "  <Group>",
                     "    <OMRON><Areas><Area ID=\"DM\" InputOnly=\"1\" IsHex=\"1\"/></Areas></OMRON>",
                     "  </Group>",
                     "  <DCON External=\"Dcon\"/>",
                     "  <OPC/>",
                     "  <MODBUS><Address Min=\"OCT17\" Max=\"B101\"/></MODBUS>",
                     "  <S7 External=\"Nope\"/>",
                     "</Catalogue>"}));
    ASSERT_TRUE(form_.LoadDeviceTypes());
    const auto& types = form_.deviceTypeCatalogue;
    EXPECT_EQ(5u, types.size());
    EXPECT_EQ(0u, types.count("S7"));

    const DeviceTypeData& mx = types.at("MX");
    // ExternalProgram keeps its blanks, while area IDs are trimmed.
    EXPECT_EQ(" MxProg ", mx.ExternalProgram);
    // Any child of Areas with an ID counts, whatever its element name (Zone), and repeated IDs
    // stay in the list in file order.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "C", "B"}), mx.Areas);
    // For a repeated ID the last element wins: C ends hex and not bit, and the bare last B leaves
    // both of B's flags off. A flag is on only for a leading 1, so '01' and ' 1 ' are on while '2'
    // and 'yes' are off.
    EXPECT_EQ((std::map<std::string, bool>{{"A", true}, {"B", false}, {"C", true}}), form_.mxAreaIsHex);
    EXPECT_EQ((std::map<std::string, bool>{{"A", true}, {"B", false}, {"C", false}}), form_.mxAreaIsBit);
    // The input-only and output-only sets only gain members: B stays input-only although a later B
    // element says nothing.
    EXPECT_EQ((std::set<std::string>{"B"}), mx.InputOnlyAreas);
    EXPECT_EQ((std::set<std::string>{"C"}), mx.OutputOnlyAreas);
    // Address bounds accept hexadecimal text, 0x1F as 31 and 0x10 as 16, and a minimum above the
    // maximum is kept as given; the empty Max of Extension gives 0.
    EXPECT_EQ(31, mx.AddressMin);
    EXPECT_EQ(16, mx.AddressMax);
    EXPECT_EQ(16, mx.ExtensionMin);
    EXPECT_EQ(0, mx.ExtensionMax);

    // A type element found below another element; flags other than InputOnly/OutputOnly are
    // not read for it.
    EXPECT_EQ((std::vector<std::string>{"DM"}), types.at("OMRON").Areas);
    EXPECT_EQ((std::set<std::string>{"DM"}), types.at("OMRON").InputOnlyAreas);
    EXPECT_EQ(0u, form_.mxAreaIsHex.count("DM"));
    EXPECT_EQ("Dcon", types.at("DCON").ExternalProgram);
    EXPECT_TRUE(types.at("OPC").Areas.empty());
    // OCT17 reads as octal 15 and B101 as binary 5.
    EXPECT_EQ(15, types.at("MODBUS").AddressMin);
    EXPECT_EQ(5, types.at("MODBUS").AddressMax);

    // Without an MX element the MX area maps are left as they are.
    WriteBytes(ConfigFile("MemoryDevice.xml"), CrLf({"<Devices><OTHERS/></Devices>"}));
    // A fresh form, so maps filled from the first catalogue cannot hide whether this one would
    // touch them.
    MainFormConfig fresh;
    ASSERT_TRUE(fresh.LoadDeviceTypes());
    EXPECT_TRUE(fresh.mxAreaIsHex.empty());
    EXPECT_TRUE(fresh.mxAreaIsBit.empty());
    EXPECT_EQ(1u, fresh.deviceTypeCatalogue.size());
}

} // namespace
