// The per-device block files "<NAME>.xml": which blocks bind which ranges, what an unbound
// range loses, and the writer's exact lines for each kind of device.
#include "tests/config/ConfigTestSupport.h"

namespace {

using configtest::ConfigFixture;
using configtest::CrLf;
using configtest::DeviceElement;
using configtest::Golden;
using configtest::PortRange;
using configtest::ServerFileWith;
using Ranges = std::map<int, MainFormConfig::DevicePortData>;

class BlockFiles : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        LoadSevenTypes(form_);
    }
    std::vector<int> Keys(const Ranges& ranges) const {
        std::vector<int> keys;
        for (const auto& [portNo, range] : ranges) keys.push_back(portNo);
        return keys;
    }
    std::vector<int> Owners() const {
        std::vector<int> ports;
        for (const auto& [port, owner] : form_.portOwners) ports.push_back(port);
        return ports;
    }
};

TEST_F(BlockFiles, MxBindingRulesAndWrittenAddresses) {
    PutFile("OstrelServer.xml",
            ServerFileWith({DeviceElement("PLC1", "MX", 1,
                                          {{5}, {10, 2}, {20}, {30, 3}, {60}},
                                          {{40, 1, true}, {50}}),
                            DeviceElement("OMR", "OMRON", 2, {{70}}),
                            DeviceElement("VIRT", "VIRTUAL", 3, {{80, 2}}, {{90}})}));
    // The root's tag and the blocks' tags are not checked; either list binds either direction.
    PutFile("PLC1.xml",
            CrLf({"<Anything><Input>",
                  "<Block Device=\"D\" Address=\"7\" Port=\"100005\" Extension=\"1\"/>",
                  "<Block Device=\"D\" Address=\"1\" Port=\"10\"/>",
                  "<Block Device=\"M\" Address=\"16\" Port=\"30\" Extension=\"2\"/>",
                  "<Block Device=\"D\" Address=\"1\" Port=\"40\" Extension=\"1\"/>",
                  "<Block Device=\"W\" Address=\"0x10\" Port=\"40\" Extension=\"1\"/>",
                  "<Block Device=\"D\" Address=\"0x1F\" Port=\"60\" Extension=\"1\"/>",
                  "</Input><Output>",
                  "<Other Device=\"X\" Address=\"0x1F\" Port=\"20\" Extension=\"1\"/>",
                  "</Output></Anything>"}));
    // WR is a hexadecimal MX area, which means nothing to an OMRON device.
    PutFile("OMR.xml", CrLf({"<PLC><Input><Block Device=\"WR\" Address=\"0x1F\" Port=\"70\" "
                             "Extension=\"1\"/></Input><Output/></PLC>"}));
    ASSERT_TRUE(form_.LoadServerConfig());

    const Ranges& plc = form_.devicePorts.at("PLC1");
    EXPECT_EQ((std::vector<int>{5, 20, 40, 60}), Keys(plc));
    EXPECT_EQ("D", plc.at(5).Area);
    EXPECT_EQ(7, plc.at(5).Address);
    EXPECT_EQ("X", plc.at(20).Area);
    EXPECT_EQ(31, plc.at(20).Address);
    EXPECT_TRUE(plc.at(20).IsInput);
    EXPECT_EQ("W", plc.at(40).Area);  // the later block wins
    EXPECT_EQ(16, plc.at(40).Address);
    EXPECT_EQ(31, plc.at(60).Address);
    // Unbound ranges (no Extension, another Extension, no block) left with their owners.
    EXPECT_EQ((std::vector<int>{5, 20, 40, 60, 70, 80, 81, 90}), Owners());
    // Types without block files keep the ranges of the server file.
    const Ranges& virt = form_.devicePorts.at("VIRT");
    EXPECT_EQ((std::vector<int>{80, 90}), Keys(virt));
    EXPECT_EQ("", virt.at(80).Area);
    EXPECT_EQ(80, virt.at(80).Address);

    form_.SaveServerConfig();
    EXPECT_EQ(CrLf({"<PLC>",
                    "    <Input>",
                    "        <Block Device=\"D\" Address=\"7\" Port=\"00005\" Extension=\"1\" WriteOnly=\"0\"/>",
                    "        <Block Device=\"X\" Address=\"0x1F\" Port=\"00020\" Extension=\"1\" WriteOnly=\"0\"/>",
                    "        <Block Device=\"D\" Address=\"31\" Port=\"00060\" Extension=\"1\" WriteOnly=\"0\"/>",
                    "    </Input>",
                    "    <Output>",
                    "        <Block Device=\"W\" Address=\"0x10\" Port=\"00040\" Extension=\"1\" WriteOnly=\"1\"/>",
                    "    </Output>",
                    "</PLC>"}),
              FileText("PLC1.xml"));
    EXPECT_NE(std::string::npos,
              FileText("OMR.xml").find("<Block Device=\"WR\" Address=\"31\" Port=\"00070\""));
    EXPECT_FALSE(std::filesystem::exists(ConfigFile("VIRT.xml")));
}

// The MX and OMRON programs read a block's Port and Extension by StrToInt: a hand-written "0x"
// number binds their range here too, instead of the range being dropped from both files at the
// next save; the save writes it back in decimal.
TEST_F(BlockFiles, HexadecimalPortAndExtensionBindAsTheDeviceProgramsReadThem) {
    const struct {
        const char* port;
        const char* extension;
    } cases[] = {{"0x10", "4"}, {"16", "0x4"}, {"0X0010", "0x0004"}, {" 0x10 ", "4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port) + "/" + c.extension);
        PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("PLC1", "MX", 1, {{16, 4}}),
                                                    DeviceElement("OMR", "OMRON", 2, {{116, 4}})}));
        // OMR's block is the same but for its port, 116 = 0x74.
        const std::string omronPort = std::string(c.port) == "16" ? "116" : "0x74";
        for (const auto& [file, port] : {std::pair<std::string, std::string>{"PLC1.xml", c.port},
                                         {"OMR.xml", omronPort}})
            PutFile(file, CrLf({"<PLC><Input><Block Device=\"D\" Address=\"100\" Port=\"" + port +
                                    "\" Extension=\"" + c.extension + "\"/>",
                                "</Input><Output></Output></PLC>"}));
        ASSERT_TRUE(form_.LoadServerConfig());
        EXPECT_EQ("D", form_.devicePorts.at("PLC1").at(16).Area);
        EXPECT_EQ("D", form_.devicePorts.at("OMR").at(116).Area);
        form_.SaveServerConfig();
        EXPECT_NE(std::string::npos, FileText("PLC1.xml").find("Port=\"00016\" Extension=\"4\""));
        EXPECT_NE(std::string::npos, FileText("OMR.xml").find("Port=\"00116\" Extension=\"4\""));
        EXPECT_NE(std::string::npos, FileText("OstrelServer.xml").find("PortNo=\"00016\" Extension=\"4\""));
    }
}

// A missing block file empties the device's ranges but leaves their owners until the next
// read; an empty one binds nothing. Either way the next write holds only the frame.
TEST_F(BlockFiles, MissingOrEmptyFileLeavesTheFrame) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        std::filesystem::remove(ConfigFile("PLC1.xml"));
        if (!missing) PutFile("PLC1.xml", "");
        PutFile("OstrelServer.xml",
                ServerFileWith({DeviceElement("PLC1", "MX", 1, {{10, 2}}, {{20}})}));
        ASSERT_TRUE(form_.LoadServerConfig());
        EXPECT_TRUE(form_.devicePorts.at("PLC1").empty());
        const std::vector<int> owners =
            missing ? std::vector<int>{10, 11, 20} : std::vector<int>{};
        EXPECT_EQ(owners, Owners());

        form_.SaveServerConfig();
        EXPECT_EQ(CrLf({"<PLC>", "    <Input>", "    </Input>", "    <Output>", "    </Output>",
                        "</PLC>"}),
                  FileText("PLC1.xml"));
        EXPECT_NE(std::string::npos,
                  FileText("OstrelServer.xml")
                      .find("        <Device Name=\"PLC1\" Type=\"MX\" DeviceID=\"1\">\r\n"
                            "            <Input>\r\n            </Input>\r\n"
                            "            <Output>\r\n            </Output>\r\n"));
    }
}

// Groups in id order, ranges in port order; a group's interval is the one of its highest port
// over both lists; a group without Interval gives 0; IsArray only for exactly 1. The comment
// line keeps its 8-bit bytes.
TEST_F(BlockFiles, OpcGroupsAndTheCommentBytes) {
    PutFile("OstrelServer.xml",
            ServerFileWith({DeviceElement("OPC1", "OPC", 4, {{5}, {10, 8}, {30}, {31, 2}},
                                          {{20, 1, true}})}));
    PutFile("OPC1.xml",
            CrLf({"<PLC><!-- any comment --><Input>",
                  "<Group ID=\"B\" Interval=\"300\"><Block Port=\"31\" Extension=\"2\" Type=\"I4\" Tag=\"b.two\"/>",
                  "<Block Port=\"30\" Extension=\"1\" Type=\"I4\" Tag=\"b.one\" Address=\"99\"/></Group>",
                  "<Group ID=\"G\" Interval=\"100\"><Block Port=\"10\" Extension=\"8\" Type=\"A\" "
                  "IsArray=\"1\" RowCount=\"2\" Tag=\"g.str\"/></Group>",
                  "<Group ID=\"A\"><Block Port=\"5\" Extension=\"1\" Type=\"F8\" IsArray=\"2\" Tag=\"a.x\"/></Group>",
                  "<Group ID=\"X\" Interval=\"9\">text, no blocks</Group>",
                  "</Input><Output>",
                  "<Group ID=\"G\" Interval=\"200\"><Block Port=\"20\" Extension=\"1\" Type=\"U4\" Tag=\"g.out\"/></Group>",
                  "</Output></PLC>"}));
    ASSERT_TRUE(form_.LoadServerConfig());

    const Ranges& opc = form_.devicePorts.at("OPC1");
    ASSERT_EQ((std::vector<int>{5, 10, 20, 30, 31}), Keys(opc));
    EXPECT_EQ("F8", opc.at(5).Area);
    EXPECT_EQ("A", opc.at(5).GroupId);
    EXPECT_EQ(0, opc.at(5).Interval);
    EXPECT_FALSE(opc.at(5).IsArray);
    EXPECT_TRUE(opc.at(10).IsArray);
    EXPECT_EQ(2, opc.at(10).RowCount);
    EXPECT_EQ(100, opc.at(10).Interval);
    EXPECT_EQ("g.str", opc.at(10).Tag);
    EXPECT_EQ(200, opc.at(20).Interval);
    EXPECT_EQ(30, opc.at(30).Address);  // an OPC block has no address

    form_.SaveServerConfig();
    const std::string golden = Golden("OpcBlocks.xml");
    EXPECT_EQ(golden, FileText("OPC1.xml"));
    // The file reads back to the same bytes.
    ASSERT_TRUE(form_.LoadServerConfig());
    form_.SaveServerConfig();
    EXPECT_EQ(golden, FileText("OPC1.xml"));
}

TEST_F(BlockFiles, DconAndModbusAttributes) {
    PutFile("OstrelServer.xml",
            ServerFileWith({DeviceElement("DC", "DCON", 5, {{1, 2}, {3}}, {{4, 1, true}}),
                            DeviceElement("MB", "MODBUS", 6, {{7, 3}}, {{10}})}));
    PutFile("DC.xml",
            CrLf({"<PLC><Input>",
                  "<Block Port=\"1\" Extension=\"2\" Module=\"7017\" Address=\"0x02\" CheckSum=\"1\"/>",
                  "<Block Port=\"3\" Extension=\"1\" Module=\"7065\" Address=\"3\" CheckSum=\"01\"/>",
                  "<Block Port=\"4\" Extension=\"1\" Device=\"ignored\" Address=\"4\" CheckSum=\"2\"/>",
                  "</Input></PLC>"}));
    PutFile("MB.xml",
            CrLf({"<PLC><Output>",
                  "<Block Port=\"7\" Extension=\"3\" Device=\"HR\" Address=\"40001\" SlaveId=\"17\"/>",
                  "<Block Port=\"10\" Extension=\"1\" Device=\"CO\" Address=\"0x10\" SlaveId=\"x\"/>",
                  "</Output></PLC>"}));
    ASSERT_TRUE(form_.LoadServerConfig());

    const Ranges& dc = form_.devicePorts.at("DC");
    ASSERT_EQ((std::vector<int>{1, 3}), Keys(dc));  // port 4 has no Module
    EXPECT_EQ("7017", dc.at(1).Area);
    EXPECT_EQ(2, dc.at(1).Address);
    EXPECT_TRUE(dc.at(1).CheckSum);
    EXPECT_TRUE(dc.at(3).CheckSum);
    const Ranges& mb = form_.devicePorts.at("MB");
    EXPECT_EQ(17, mb.at(7).SlaveId);
    EXPECT_EQ(16, mb.at(10).Address);
    EXPECT_EQ(0, mb.at(10).SlaveId);

    form_.SaveServerConfig();
    EXPECT_EQ(CrLf({"<PLC>",
                    "    <Input>",
                    "        <Block Port=\"00001\" Extension=\"2\" WriteOnly=\"0\" Module=\"7017\" Address=\"2\" CheckSum=\"1\"/>",
                    "        <Block Port=\"00003\" Extension=\"1\" WriteOnly=\"0\" Module=\"7065\" Address=\"3\" CheckSum=\"1\"/>",
                    "    </Input>",
                    "    <Output>",
                    "    </Output>",
                    "</PLC>"}),
              FileText("DC.xml"));
    EXPECT_EQ(CrLf({"<PLC>",
                    "    <Input>",
                    "        <Block Port=\"00007\" Extension=\"3\" WriteOnly=\"0\" Device=\"HR\" Address=\"40001\" SlaveId=\"17\"/>",
                    "    </Input>",
                    "    <Output>",
                    "        <Block Port=\"00010\" Extension=\"1\" WriteOnly=\"0\" Device=\"CO\" Address=\"16\" SlaveId=\"0\"/>",
                    "    </Output>",
                    "</PLC>"}),
              FileText("MB.xml"));
}

} // namespace
