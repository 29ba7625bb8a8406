// The server file "OstrelServer.xml": reading rules, the writer's exact lines, the refusals
// (duplicates, ranges outside the port table, unsafe names) and the hooks.
#include "tests/config/ConfigTestSupport.h"

#include <functional>

namespace {

using configtest::ConfigFixture;
using configtest::CrLf;
using configtest::Golden;
using configtest::ReadBytes;
using configtest::Snapshot;
using configtest::WriteBytes;
using Status = MainFormConfig::ServerConfigStatus;

// Fixture whose SetUp writes the default device type catalogue and loads it into form_, so any
// device whose Type is not in that catalogue is treated as unknown by every read below.
class ServerConfig : public ConfigFixture {
protected:
    // The ASSERT in SetUp ends the test early if the catalogue cannot be read; the type checks in
    // every case depend on that catalogue.
    void SetUp() override {
        ConfigFixture::SetUp();
        form_.WriteDefaultDeviceTypes();
        ASSERT_TRUE(form_.LoadDeviceTypes());
    }
    // Both helpers use the exact name "OstrelServer.xml" and move bytes unchanged, so the CR LF
    // endings built by CrLf reach the reader and the writer's output can be compared byte for
    // byte.
    void PutServerFile(const std::string& bytes) { WriteBytes(ConfigFile("OstrelServer.xml"), bytes); }
    std::string ServerFile() const { return ReadBytes(ConfigFile("OstrelServer.xml")); }
    // A form with the catalogue and the hooks of the fixture.
    void Prepare(MainFormConfig& form) {
        // The hooks are attached before any load, so everything the form reports during later
        // reads (process ends, pauses, a missing file) is recorded in events_.
        Hook(form);
        ASSERT_TRUE(form.LoadDeviceTypes());
    }
};

// The file as the writer makes it with default client and server settings, and the given
// lines between <Ports> and </Ports>.
std::string DefaultServerFile(const std::string& root, const std::vector<std::string>& ports) {
    // The fixed lines are what the writer emits for default settings: client port 3003, server
    // port 3001, no ServerAddr line while the address is empty and no SubServers block while there
    // are no sub-servers.
    std::vector<std::string> lines = {
        root,
        "    <!-- Mode=\"PASSIVE/ACTIVE\"",
        "        Set Mode=\"ACTIVE\" to activate client mode. Default: PASSIVE",
        "        Ignore (\"YES\"/\"NO\") tag will be activated simulation for input. Default: NO",
        "    -->",
        "    <Client>",
        "        <Port>3003</Port>",
        "    </Client>",
        "    <Server>",
        "        <Port>3001</Port>",
        "    </Server>",
        "    <Ports>"};
    // Port lines are inserted verbatim with their own indentation, so callers pass the eight
    // leading spaces of a Device line themselves.
    lines.insert(lines.end(), ports.begin(), ports.end());
    lines.push_back("    </Ports>");
    lines.push_back("</Ostrel>");
    return CrLf(lines);
}

// Every port of every range has its device as owner.
void ExpectOwnersCoverRanges(const MainFormConfig& form) {
    // For a range at PortNo 10 with Extension 2, ports 10 and 11 must each appear once in
    // portOwners with that device's name. Owners outside every range are not caught here; tests
    // check the owner count separately for that.
    for (const auto& [name, ranges] : form.devicePorts)
        for (const auto& [portNo, range] : ranges)
            for (int p = portNo; p < portNo + range.Extension; ++p) {
                // The ASSERT stops the loop at the first missing port, so the at() on the next
                // line never throws.
                ASSERT_EQ(1u, form.portOwners.count(p)) << p;
                EXPECT_EQ(name, form.portOwners.at(p).DeviceName) << p;
            }
}

// Both inputs must read into the same values and write back the first golden file exactly, so the
// written order comes from the ids and not from the input order.
TEST_F(ServerConfig, GoldenFileReadsAndWritesBackByteIdentical) {
    const std::string golden = Golden("OstrelServer.xml");
    // The same file with the devices in the order 3, 1, 2 is written in id order.
    for (const char* input : {"OstrelServer.xml", "OstrelServerUnordered.xml"}) {
        SCOPED_TRACE(input);
        PutServerFile(Golden(input));
        events_.clear();
        MainFormConfig form;
        Prepare(form);
        // status starts as Refused, so the Loaded seen afterwards can only have been written by
        // LoadServerConfig.
        Status status = Status::Refused;
        ASSERT_TRUE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Loaded, status);

        // GlobalServerName is a global rather than a member of the form, so it holds whatever the
        // last read set.
        EXPECT_EQ("PLANT1", GlobalServerName);
        EXPECT_TRUE(form.activeMode);
        EXPECT_FALSE(form.ignoreMode);
        EXPECT_EQ("192.168.10.20", form.clientServerAddr);
        EXPECT_EQ(4003, form.clientPort);
        EXPECT_EQ(4001, form.serverPort);
        ASSERT_EQ(2u, form.subServers.size());
        EXPECT_EQ(4101, form.subServers[0].Port);
        ASSERT_EQ(2u, form.subServers[0].Channels.size());
        EXPECT_EQ(2000, form.subServers[0].Channels[1].PortNo);
        EXPECT_EQ(1, form.subServers[0].Channels[1].Extension);
        // The second sub-server reads as port 0. Its single channel runs from 99990 over 10 ports
        // to 99999, the last port the table accepts.
        EXPECT_EQ(0, form.subServers[1].Port);
        ASSERT_EQ(1u, form.subServers[1].Channels.size());
        EXPECT_EQ(99990, form.subServers[1].Channels[0].PortNo);
        EXPECT_EQ(10, form.subServers[1].Channels[0].Extension);

        // deviceIdByName is ordered by name, so ALPHA with id 2 comes before PUMP with id 1, while
        // the two id maps are ordered by id.
        EXPECT_EQ((std::map<int, std::string>{{1, "PUMP"}, {2, "ALPHA"}, {3, "ZED_3"}}),
                  form.deviceNameById);
        EXPECT_EQ((std::map<int, std::string>{{1, "VIRTUAL"}, {2, "OTHERS"}, {3, "VIRTUAL"}}),
                  form.deviceTypeById);
        EXPECT_EQ((std::map<std::string, int>{{"ALPHA", 2}, {"PUMP", 1}, {"ZED_3", 3}}),
                  form.deviceIdByName);
        // The count fixes the total number of owned ports, and the coverage check then ties each
        // of them to a range of the right device.
        EXPECT_EQ(18u, form.portOwners.size());
        ExpectOwnersCoverRanges(form);

        const auto& pump = form.devicePorts.at("PUMP");
        ASSERT_EQ(3u, pump.size());
        // devicePorts is keyed by the first port of each range. The output range at 20 with
        // Extension 2 gives owners at 20 and 21.
        const MainFormConfig::DevicePortData& out = pump.at(20);
        EXPECT_EQ("PUMP", out.DeviceName);
        EXPECT_EQ("VIRTUAL", out.DeviceType);
        EXPECT_EQ(1, out.DeviceId);
        EXPECT_EQ(2, out.Extension);
        EXPECT_FALSE(out.IsInput);
        EXPECT_TRUE(out.WriteOnly);
        EXPECT_EQ(20, out.Address);
        EXPECT_EQ("", out.Area);
        EXPECT_EQ(500, out.Interval);
        EXPECT_TRUE(pump.at(10).IsInput);
        // The owner entry for 21 holds its own port, 21, not the range's first port 20, and takes
        // IsInput and WriteOnly from the range.
        const MainFormConfig::PortData& owner = form.portOwners.at(21);
        EXPECT_EQ("PUMP", owner.DeviceName);
        EXPECT_EQ(1, owner.DeviceId);
        EXPECT_EQ(21, owner.PortNo);
        EXPECT_FALSE(owner.IsInput);
        EXPECT_TRUE(owner.WriteOnly);
        EXPECT_TRUE(form.portOwners.at(14).IsInput);
        // Owners at 0 and at 99999 show that both ends of the port table are accepted.
        EXPECT_EQ("ZED_3", form.portOwners.at(0).DeviceName);
        EXPECT_EQ("ALPHA", form.portOwners.at(99999).DeviceName);

        // The save goes to the same file, and even the unordered input must come out equal to the
        // ordered golden file.
        form.SaveServerConfig();
        EXPECT_EQ(golden, ServerFile());
    }
}

// Each case is read by a form that has read the golden file before, so every server setting
// must be replaced, an absent one by its default.
TEST_F(ServerConfig, ReadingAndWritingRules) {
    using Check = std::function<void(const MainFormConfig&, const std::string& input,
                                     const std::string& written)>;
    // The check receives the form after the read, the case's input bytes and the bytes the save
    // wrote.
    struct Case {
        const char* name;
        std::string file;
        Check check;
    };
    // Only the opening tag; each case adds its own lists and the closing </Device>.
    const std::string dev1 = "<Device Name=\"D\" Type=\"VIRTUAL\" DeviceID=\"1\">";
    // The check searches for this exact text in the output, which shows a second SubServers
    // element is written back verbatim.
    const std::string secondSubServers =
        "<SubServers><SubServer><Port>3005</Port><Channels><Channel PortNo=\"100\" Extension=\"5\"/></Channels>"
        "</SubServer></SubServers>";
    const Case cases[] = {
        {"absent elements read as their defaults",
         CrLf({"<Ostrel Name=\"S\"/>"}),
         [](const MainFormConfig& f, const std::string&, const std::string& written) {
             // From a self-closing root, the mode reads Passive and simulation NO. The writer adds
             // both attributes, with the mode spelled "Passive".
             EXPECT_EQ("S", GlobalServerName);
             EXPECT_FALSE(f.activeMode);
             EXPECT_FALSE(f.ignoreMode);
             EXPECT_EQ("", f.clientServerAddr);
             EXPECT_EQ(3003, f.clientPort);
             EXPECT_EQ(3001, f.serverPort);
             EXPECT_TRUE(f.subServers.empty());
             EXPECT_TRUE(f.deviceNameById.empty());
             EXPECT_TRUE(f.portOwners.empty());
             EXPECT_EQ(DefaultServerFile("<Ostrel Name=\"S\" Mode=\"Passive\" Ignore=\"NO\">", {}),
                       written);
         }},
        {"name, mode and simulation are trimmed and upper-cased; simulation makes owners outputs",
         CrLf({"<Ostrel Name=\" demo \" Mode=\"active\" Ignore=\" yes \">", "<Ports>", dev1,
               "<Input><Port PortNo=\"10\" Extension=\"2\"/></Input>",
               "<Output><Port PortNo=\"20\"/></Output>", "</Device>", "</Ports>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string& written) {
             // " demo " becomes "DEMO", "active" sets activeMode and is written "Active", and "
             // yes " sets ignoreMode and is written "YES". With simulation on, the owners of input
             // ports 10 and 11 become outputs, while the range in devicePorts stays an input.
             EXPECT_EQ("DEMO", GlobalServerName);
             EXPECT_TRUE(f.activeMode);
             EXPECT_TRUE(f.ignoreMode);
             EXPECT_FALSE(f.portOwners.at(10).IsInput);
             EXPECT_FALSE(f.portOwners.at(11).IsInput);
             EXPECT_TRUE(f.devicePorts.at("D").at(10).IsInput);
             // Position 0 means the root line is the very first line written, with nothing before
             // it.
             EXPECT_EQ(0u, written.find("<Ostrel Name=\"DEMO\" Mode=\"Active\" Ignore=\"YES\">\r\n"));
         }},
        {"server numbers",
         CrLf({"<Ostrel Name=\"S\" Mode=\"PASSIVE\" Ignore=\"NO\">",
               "<Client><ServerAddr> Master.Host </ServerAddr><Port>0x10</Port></Client>",
               "<Server><Port>-5</Port></Server>",
               "<SubServers><SubServer><Port>0x20</Port><Channels>",
               "<Channel PortNo=\"100005\" Extension=\"0\"/><Channel PortNo=\"-7\" Extension=\"-3\"/>",
               "<Channel/></Channels></SubServer><SubServer/></SubServers>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string& written) {
             // The address is trimmed but keeps its letter case. "0x10" reads as 16 and "0x20" as
             // 32, and a server port of -5 falls back to 3001. Channel PortNo 100005 becomes 5, -7
             // stays, and a missing PortNo gives 0. Extensions of 0, -3 or none all become 1, and
             // an empty SubServer gives port 0 with no channels.
             EXPECT_EQ("Master.Host", f.clientServerAddr);
             EXPECT_EQ(16, f.clientPort);
             EXPECT_EQ(3001, f.serverPort);
             ASSERT_EQ(2u, f.subServers.size());
             EXPECT_EQ(32, f.subServers[0].Port);
             ASSERT_EQ(3u, f.subServers[0].Channels.size());
             EXPECT_EQ(5, f.subServers[0].Channels[0].PortNo);
             EXPECT_EQ(-7, f.subServers[0].Channels[1].PortNo);
             EXPECT_EQ(0, f.subServers[0].Channels[2].PortNo);
             for (const auto& c : f.subServers[0].Channels) EXPECT_EQ(1, c.Extension);
             EXPECT_EQ(0, f.subServers[1].Port);
             EXPECT_TRUE(f.subServers[1].Channels.empty());
             EXPECT_NE(std::string::npos,
                       written.find("    <Client>\r\n        <ServerAddr>Master.Host</ServerAddr>\r\n"
                                    "        <Port>16</Port>\r\n    </Client>\r\n"));
             // Channel ports are padded with zeros to five characters, with the sign counted in
             // the width: 5 becomes "00005" and -7 becomes "-0007".
             EXPECT_NE(std::string::npos,
                       written.find("                <Channel PortNo=\"00005\" Extension=\"1\"/>\r\n"
                                    "                <Channel PortNo=\"-0007\" Extension=\"1\"/>\r\n"));
         }},
        {"device numbers: id modulo 16, ports modulo 100000, extension at least 1",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>",
               "<Device Name=\"D\" Type=\"VIRTUAL\" DeviceID=\"18\">",
               "<Input><Port PortNo=\"100010\" WriteOnly=\"2\"/><Port PortNo=\"30\" Extension=\"0\"/></Input>",
               "<Output><Port PortNo=\"100020\" Extension=\"-4\" WriteOnly=\"abc\"/></Output>",
               "</Device>", "</Ports>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string&) {
             // DeviceID 18 is taken modulo 16 and gives 2. PortNo 100010 gives 10 and 100020 gives
             // 20. The missing, 0 and -4 extensions all become 1, so exactly three owners exist.
             // WriteOnly "2" reads true and "abc" reads false.
             EXPECT_EQ((std::map<int, std::string>{{2, "D"}}), f.deviceNameById);
             const auto& ranges = f.devicePorts.at("D");
             ASSERT_EQ(3u, ranges.size());
             for (int port : {10, 20, 30}) EXPECT_EQ(1, ranges.at(port).Extension) << port;
             EXPECT_TRUE(ranges.at(10).WriteOnly);
             EXPECT_FALSE(ranges.at(20).WriteOnly);
             EXPECT_FALSE(ranges.at(20).IsInput);
             EXPECT_EQ(3u, f.portOwners.size());
             EXPECT_EQ(2, f.portOwners.at(20).DeviceId);
         }},
        {"a first child of Ports other than Device hides every device; the write keeps them as they stood",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>", "<Comment/>", dev1,
               "<Input><Port PortNo=\"1\"/></Input>", "</Device>", "</Ports>", "</Ostrel>"}),
         [dev1](const MainFormConfig& f, const std::string&, const std::string& written) {
             // No device is read. The write copies the children of Ports as they stood: the
             // Comment and the device's original text with its inner CR LF breaks, with eight
             // spaces added only before each child's first line.
             EXPECT_TRUE(f.deviceNameById.empty());
             EXPECT_TRUE(f.portOwners.empty());
             EXPECT_EQ(DefaultServerFile("<Ostrel Name=\"S\" Mode=\"Passive\" Ignore=\"NO\">",
                                         {"        <Comment/>",
                                          "        " + dev1 + "\r\n<Input><Port PortNo=\"1\"/></Input>\r\n</Device>"}),
                       written);
         }},
        {"a later child of another tag is a device; lists that are no lists hold nothing",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>", dev1, "<Input>12</Input>", "</Device>",
               "<Machine Name=\"M\" Type=\"OTHERS\" DeviceID=\"2\"><Output><X PortNo=\"9\"/></Output></Machine>",
               "</Ports>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string&) {
             // The Machine element counts as a device because the first child was a Device.
             // "<Input>12</Input>" leaves D with an empty range map, and the X element inside
             // Output is still read as a port, so M owns port 9.
             EXPECT_EQ((std::map<int, std::string>{{1, "D"}, {2, "M"}}), f.deviceNameById);
             EXPECT_TRUE(f.devicePorts.at("D").empty());
             EXPECT_EQ("M", f.portOwners.at(9).DeviceName);
         }},
        {"Ports that is no list reads no device",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>Device</Ports>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string&) {
             // Text inside Ports yields neither device names nor port maps.
             EXPECT_TRUE(f.deviceNameById.empty());
             EXPECT_TRUE(f.devicePorts.empty());
         }},
        {"devices in id order, inputs before outputs, each by port; the line of port 7",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>",
               "<Device Name=\"c\" Type=\"virtual\" DeviceID=\"3\"><Input/><Output/></Device>",
               "<Device Name=\"D\" Type=\"OTHERS\" DeviceID=\"1\">",
               "<Output><Port PortNo=\"40\"/><Port PortNo=\"7\" Extension=\"2\" WriteOnly=\"1\"/></Output>",
               "<Input><Port PortNo=\"60\"/><Port PortNo=\"50\" Extension=\"3\"/></Input>",
               "</Device>", "</Ports>", "</Ostrel>"}),
         [](const MainFormConfig&, const std::string&, const std::string& written) {
             // Devices are written by id, so D (1) comes before C (3). Name and type are
             // upper-cased, Input comes before Output whatever the file order, and ports within a
             // list are ascending (50 before 60, 7 before 40). Every Port line carries Extension
             // and WriteOnly, and empty lists still get open and close lines.
             EXPECT_EQ(DefaultServerFile(
                           "<Ostrel Name=\"S\" Mode=\"Passive\" Ignore=\"NO\">",
                           {"        <Device Name=\"D\" Type=\"OTHERS\" DeviceID=\"1\">",
                            "            <Input>",
                            "                <Port PortNo=\"00050\" Extension=\"3\" WriteOnly=\"0\"/>",
                            "                <Port PortNo=\"00060\" Extension=\"1\" WriteOnly=\"0\"/>",
                            "            </Input>",
                            "            <Output>",
                            "                <Port PortNo=\"00007\" Extension=\"2\" WriteOnly=\"1\"/>",
                            "                <Port PortNo=\"00040\" Extension=\"1\" WriteOnly=\"0\"/>",
                            "            </Output>",
                            "        </Device>",
                            "        <Device Name=\"C\" Type=\"VIRTUAL\" DeviceID=\"3\">",
                            "            <Input>",
                            "            </Input>",
                            "            <Output>",
                            "            </Output>",
                            "        </Device>"}),
                       written);
         }},
        {"a device of a type missing from the catalogue is not read but written back as it stood, in id order",
         CrLf({"<Ostrel Name=\"S\">", "<Ports>",
               "<Device Name=\"KEPT\" Type=\"VIRTUAL\" DeviceID=\"5\"/>",
               "<Device Name=\"S7DEV\"   Type=\"S7\" DeviceID=\"4\"><Input><Port PortNo=\"1\"/></Input></Device>",
               "</Ports>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string& written) {
             // The S7 device is left out of deviceIdByName, and its port 1 goes to keptPortOwners
             // rather than portOwners. Its original line, spacing included, is written at id 4,
             // before KEPT at id 5. The self-closing KEPT is expanded to empty Input and Output
             // lists.
             EXPECT_EQ((std::map<std::string, int>{{"KEPT", 5}}), f.deviceIdByName);
             EXPECT_TRUE(f.portOwners.empty());
             EXPECT_EQ(1u, f.keptPortOwners.count(1));
             EXPECT_EQ(DefaultServerFile(
                           "<Ostrel Name=\"S\" Mode=\"Passive\" Ignore=\"NO\">",
                           {"        <Device Name=\"S7DEV\"   Type=\"S7\" DeviceID=\"4\"><Input><Port PortNo=\"1\"/></Input></Device>",
                            "        <Device Name=\"KEPT\" Type=\"VIRTUAL\" DeviceID=\"5\">",
                            "            <Input>", "            </Input>", "            <Output>", "            </Output>",
                            "        </Device>"}),
                       written);
         }},
        {"an empty first SubServers goes out again before a second one, which it hides",
         CrLf({"<Ostrel Name=\"S\">", "<SubServers> </SubServers>", secondSubServers, "</Ostrel>"}),
         [secondSubServers](const MainFormConfig& f, const std::string&, const std::string& written) {
             // The whitespace-only first SubServers reads as no sub-servers even though the second
             // one holds one. It is written as an open and close pair, followed by the second
             // element copied verbatim.
             EXPECT_TRUE(f.subServers.empty());
             const size_t empty = written.find("    <SubServers>\r\n    </SubServers>\r\n");
             ASSERT_NE(std::string::npos, empty);
             EXPECT_LT(empty, written.find(secondSubServers));
         }},
        {"empty settings read as empty text",
         CrLf({"<Ostrel Name=\"S\">", "<Client><ServerAddr></ServerAddr><Port/></Client>", "<Server><Port> </Port></Server>",
               "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string&, const std::string&) {
             // An empty ServerAddr gives "", and a self-closing client Port gives 0 rather than
             // 3003, while a server Port holding only a space gives 3001.
             EXPECT_EQ("", f.clientServerAddr);
             EXPECT_EQ(0, f.clientPort);
             EXPECT_EQ(3001, f.serverPort);
         }},
        {"an empty server name writes nothing",
         CrLf({"<Ostrel Mode=\"Active\">", "<Server><Port>77</Port></Server>", "</Ostrel>"}),
         [](const MainFormConfig& f, const std::string& input, const std::string& written) {
             // Without a Name, the save leaves the file byte-identical to the input, even though
             // port 77 was read and the form holds it.
             EXPECT_EQ("", GlobalServerName);
             EXPECT_EQ(77, f.serverPort);
             EXPECT_EQ(input, written);
         }},
    };
    // Each case reuses one form that first read the golden file, so any setting the case file
    // fails to replace would show a leftover golden value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainFormConfig form;
        Prepare(form);
        PutServerFile(Golden("OstrelServer.xml"));
        ASSERT_TRUE(form.LoadServerConfig());

        PutServerFile(c.file);
        Status status = Status::Refused;
        ASSERT_TRUE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Loaded, status);
        // The coverage check runs on every case, including those whose check ignores the owners.
        ExpectOwnersCoverRanges(form);
        form.SaveServerConfig();
        c.check(form, c.file, ServerFile());
    }
}

// A refused file stops the read at once with one error box and changes no file. Ranges are
// checked arithmetically, so a huge extension is refused without walking its ports.
TEST_F(ServerConfig, RefusedFilesShowOneErrorAndWriteNothing) {
    // devices holds raw Device element texts. devicesKept is the number of names left in
    // deviceIdByName when the refusal stops the read, and root replaces the opening line for the
    // server name cases.
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        const char* message;
        size_t devicesKept;
        const char* root = "<Ostrel Name=\"S\">";
    };
    // Builds a device with an Input list holding the given Port text and no Output list.
    auto dev = [](const std::string& name, const std::string& type, const std::string& id,
                  const std::string& inputs = "") {
        return "<Device Name=\"" + name + "\" Type=\"" + type + "\" DeviceID=\"" + id + "\">" +
               "<Input>" + inputs + "</Input></Device>";
    };
    // Worked cases: "Pump" upper-cased collides with "PUMP"; 17 modulo 16 equals id 1; range 10+5
    // covers 10 to 14, so port 12 is taken; -100005 modulo 100000 keeps its sign and gives -5;
    // 99999 with 2 reaches 100000; the 20-digit extension shows as its value modulo 2^32,
    // 1661992959, with a missing PortNo of 0. In the unknown-type case, FIRST is never listed by
    // name yet its id 1 still refuses SECOND, so nothing is kept. Names in messages are
    // upper-cased, as "a/b" shows.
    const Case cases[] = {
        {"names differing only in case",
         {dev("Pump", "VIRTUAL", "1"), dev("PUMP", "OTHERS", "2")},
         "Warning! Multi Device Name definition for Device[PUMP].", 1},
        {"ids 1 and 17",
         {dev("FIRST", "VIRTUAL", "1"), dev("SECOND", "VIRTUAL", "17")},
         "Warning! Multi Device Id definition for Device[SECOND].", 1},
        {"a device of an unknown type still claims its id",
         {dev("FIRST", "S7", "1"), dev("SECOND", "VIRTUAL", "1")},
         "Warning! Multi Device Id definition for Device[SECOND].", 0},
        {"ranges 10+5 and 12+1",
         {dev("A", "VIRTUAL", "1", "<Port PortNo=\"10\" Extension=\"5\"/>"),
          dev("B", "OTHERS", "2", "<Port PortNo=\"12\" Extension=\"1\"/>")},
         "Warning! Multi port definition for Port[12], Device[B].", 2},
        {"a negative first port",
         {dev("A", "VIRTUAL", "1", "<Port PortNo=\"-100005\"/>")},
         "Warning! Invalid port definition for Port[-5], Extension[1], Device[A].", 1},
        {"a last port above 99999",
         {dev("A", "VIRTUAL", "1", "<Port PortNo=\"99999\" Extension=\"2\"/>")},
         "Warning! Invalid port definition for Port[99999], Extension[2], Device[A].", 1},
        {"an extension of two billion",
         {dev("A", "VIRTUAL", "1", "<Port PortNo=\"5\" Extension=\"2000000000\"/>")},
         "Warning! Invalid port definition for Port[5], Extension[2000000000], Device[A].", 1},
        {"an extension beyond 32 bits",
         {dev("A", "VIRTUAL", "1", "<Port Extension=\"99999999999999999999\"/>")},
         "Warning! Invalid port definition for Port[0], Extension[1661992959], Device[A].", 1},
        {"a negative device id",
         {dev("A", "VIRTUAL", "-3")},
         "Warning! Invalid Device Id definition for Device[A].", 0},
        {"a device name leaving the folder",
         {dev("..\\X", "VIRTUAL", "1")},
         "Warning! Invalid Device Name definition for Device[..\\X].", 0},
        {"a device name with a path separator",
         {dev("OK", "VIRTUAL", "1"), dev("a/b", "VIRTUAL", "2")},
         "Warning! Invalid Device Name definition for Device[A/B].", 1},
        {"an empty device name",
         {dev("OK", "VIRTUAL", "1"), dev("", "VIRTUAL", "2")},
         "Warning! Invalid Device Name definition for Device[].", 1},
        {"a device without a name",
         {"<Device Type=\"VIRTUAL\" DeviceID=\"1\"/>"},
         "Warning! Invalid Device Name definition for Device[].", 0},
        {"a device name with a control character",
         {dev("A\tB", "VIRTUAL", "1")},
         "Warning! Invalid Device Name definition for Device[A\tB].", 0},
        {"a server name leaving the folder",
         {dev("A", "VIRTUAL", "1")},
         "Warning! Invalid Server Name definition for Server[..].", 0, "<Ostrel Name=\"..\">"},
        {"a server name with a colon",
         {},
         "Warning! Invalid Server Name definition for Server[A:B].", 0, "<Ostrel Name=\"a:b\">"},
    };
    // The golden file and a device ini file are present before each case, so the snapshot covers
    // files that a refused read must not touch.
    PutServerFile(Golden("OstrelServer.xml"));
    WriteBytes(ConfigFile("PUMP.ini"), "[Config]\r\nInterval=100\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {c.root, "<Ports>"};
        lines.insert(lines.end(), c.devices.begin(), c.devices.end());
        lines.push_back("</Ports>");
        lines.push_back("</Ostrel>");
        PutServerFile(CrLf(lines));
        // The snapshot is taken after the case file is written, so only changes made by the read
        // itself can differ.
        const auto before = Snapshot(ConfigPath());
        events_.clear();

        MainFormConfig form;
        Prepare(form);
        // The recorder collects the message boxes so their text, caption and flags can be checked.
        testsupport::MessageBoxRecorder boxes;
        // status starts as Loaded, so Refused must be written by the call.
        Status status = Status::Loaded;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(form.LoadServerConfig(&status));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Refused at once, also for ranges of billions of ports.
        EXPECT_LT(elapsed, std::chrono::milliseconds(100 * testsupport::TimingSlack()));
        EXPECT_EQ(Status::Refused, status);

        const auto shown = boxes.Boxes();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(c.message, shown[0].text);
        EXPECT_EQ("OstrelServer Error", shown[0].caption);
        EXPECT_EQ(unsigned(platform::MbOk | platform::MbIconError), shown[0].flags);
        // The refusal comes before any device process is ended or any pause is taken.
        EXPECT_TRUE(events_.empty());  // no process ended, no pause
        EXPECT_EQ(c.devicesKept, form.deviceIdByName.size());
        // An equal snapshot means the read wrote, removed and added no file.
        EXPECT_EQ(before, Snapshot(ConfigPath()));
    }
}

// Names are upper-cased, and the end events follow byte order of the upper-cased names compared as
// unsigned bytes: "A1" before "AB" before "A_B" because '1' < 'B' < '_', and the name starting
// with byte 0xC4 comes last after "Z". Only the ASCII letter of that name is upper-cased. The
// device of unknown type S7 is not ended, and a single pause follows all the ends.
TEST_F(ServerConfig, DeviceProcessesEndInByteOrderThenOnePause) {
    PutServerFile(CrLf({"<Ostrel Name=\"S\">", "<Ports>",
                        "<Device Name=\"Z\" Type=\"VIRTUAL\" DeviceID=\"0\"/>",
                        "<Device Name=\"A_B\" Type=\"VIRTUAL\" DeviceID=\"1\"/>",
                        "<Device Name=\"\xC4x\" Type=\"OTHERS\" DeviceID=\"2\"/>",
                        "<Device Name=\"AB\" Type=\"VIRTUAL\" DeviceID=\"3\"/>",
                        "<Device Name=\"a1\" Type=\"VIRTUAL\" DeviceID=\"4\"/>",
                        "<Device Name=\"SKIPPED\" Type=\"S7\" DeviceID=\"5\"/>",
                        "</Ports>", "</Ostrel>"}));
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_EQ((std::vector<std::string>{"end A1.exe", "end AB.exe", "end A_B.exe", "end Z.exe",
                                        "end \xC4X.exe", "sleep 1000"}),
              events_);

    // Without devices there is nothing to end and no pause.
    events_.clear();
    // A file with no devices produces neither end events nor a pause.
    PutServerFile(CrLf({"<Ostrel Name=\"S\"/>"}));
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_TRUE(events_.empty());
}

// A missing file reports FileMissing, fires the "missing" hook once, shows no box and keeps every
// value from the previous read: name PLANT1, the owner count and server port 4001.
TEST_F(ServerConfig, MissingFileCallsTheHookAndChangesNothing) {
    PutServerFile(Golden("OstrelServer.xml"));
    ASSERT_TRUE(form_.LoadServerConfig());
    const auto owners = form_.portOwners.size();
    std::filesystem::remove(ConfigFile("OstrelServer.xml"));
    events_.clear();

    testsupport::MessageBoxRecorder boxes;
    Status status = Status::Loaded;
    EXPECT_FALSE(form_.LoadServerConfig(&status));
    EXPECT_EQ(Status::FileMissing, status);
    EXPECT_EQ((std::vector<std::string>{"missing"}), events_);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ("PLANT1", GlobalServerName);
    EXPECT_EQ(owners, form_.portOwners.size());
    EXPECT_EQ(4001, form_.serverPort);
}

// A configuration copied from a case-insensitive file system keeps its file names: it is
// read, and rewritten in place, under the name it has.
TEST_F(ServerConfig, FileOfAnotherLetterCaseIsReadAndRewrittenInPlace) {
    // The file exists only under another letter case, and the read still finds it.
    WriteBytes(ConfigFile("ostrelserver.XML"), Golden("OstrelServer.xml"));
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_EQ("PLANT1", GlobalServerName);
    form_.serverPort = 5001;
    form_.SaveServerConfig();

    // The folder ends up with just these two files. The save rewrote the existing file, with port
    // 5001, instead of creating one named "OstrelServer.xml".
    const auto files = Snapshot(ConfigPath());
    EXPECT_EQ((std::vector<std::string>{"MemoryDevice.xml", "ostrelserver.XML"}),
              [&] { std::vector<std::string> n; for (auto& f : files) n.push_back(f.first); return n; }());
    EXPECT_NE(std::string::npos, files.at("ostrelserver.XML").find("<Port>5001</Port>"));
}

} // namespace
