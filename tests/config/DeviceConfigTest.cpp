// The per-device settings files "<NAME>.ini": the reader's defaults and clamps, the link
// sections per type, the restart hours, and that saving keeps everything set by hand.
#include "tests/config/ConfigTestSupport.h"

#include "platform/IniProfile.h"

#include <functional>
#include <optional>
#include <set>

namespace {

using configtest::ConfigFixture;
using configtest::DeviceElement;
using configtest::ServerFileWith;

class DeviceConfig : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        LoadSevenTypes(form_);
    }
    // Reads a server file with one device of the type, named DEV, and its settings file.
    const DeviceConfigData& ReadOne(const std::string& type, const std::string& ini) {
        PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("DEV", type, 1, {})}));
        PutFile("DEV.ini", ini);
        EXPECT_TRUE(form_.LoadServerConfig());
        return form_.deviceConfigs.at("DEV");
    }
};

TEST_F(DeviceConfig, ReaderDefaultsClampsAndLinkSections) {
    using Check = std::function<void(const DeviceConfigData&)>;
    struct Case {
        const char* name;
        const char* type;
        std::string ini;
        Check check;
    };
    const Case cases[] = {
        {"no keys at all", "VIRTUAL", "[Config]\r\n",
         [](const DeviceConfigData& d) {
             DeviceConfigData expected;
             expected.LinkType = "Others";
             expected.Interval = 200;
             expected.TimeoutValue = 600;
             EXPECT_TRUE(expected == d);
         }},
        {"empty Interval", "VIRTUAL", "[Config]\r\nInterval=\r\n",
         [](const DeviceConfigData& d) { EXPECT_EQ(100, d.Interval); }},
        {"Interval 0", "VIRTUAL", "[Config]\r\nInterval=0\r\n",
         [](const DeviceConfigData& d) { EXPECT_EQ(100, d.Interval); }},
        {"Interval abc", "VIRTUAL", "[Config]\r\nInterval=abc\r\n",
         [](const DeviceConfigData& d) { EXPECT_EQ(100, d.Interval); }},
        {"Interval 250ms, TimeoutValue -5, flags that are numbers or not", "OTHERS",
         "[config]\r\ninterval = 250ms\r\nTimeoutValue=-5\r\nExternal=2\r\nSimulator=yes\r\n"
         "AutoRestart=-1\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ(250, d.Interval);
             EXPECT_EQ(600, d.TimeoutValue);
             EXPECT_TRUE(d.External);
             EXPECT_FALSE(d.Simulator);
             EXPECT_TRUE(d.AutoRestart);
             EXPECT_EQ("Others", d.LinkType);
         }},
        {"MX reads EasyIF whatever LinkType says", "MX",
         "[Config]\r\nLinkType=QJ71E71\r\n[QJ71E71]\r\nLogicalStationNumber=9\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("EasyIF", d.LinkType);
             EXPECT_EQ(1, d.LogicalStationNumber);
         }},
        {"OMRON CV", "OMRON",
         "[Config]\r\nLinkType=CV\r\n[CS1]\r\nNetID=9\r\n[CV]\r\nNetID=1\r\nNodeID=2\r\nUnitID=3\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("CV", d.LinkType);
             EXPECT_EQ(1, d.NetID);
             EXPECT_EQ(2, d.NodeID);
             EXPECT_EQ(3, d.UnitID);
         }},
        {"OMRON without LinkType", "OMRON", "[CS1]\r\nNetID=4\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("CS1", d.LinkType);
             EXPECT_EQ(4, d.NetID);
             EXPECT_EQ(0, d.NodeID);
         }},
        {"OPC defaults", "OPC", "",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("", d.LinkType);
             EXPECT_EQ("127.0.0.1", d.OpcMachineName);
             EXPECT_EQ("Matrikon.OPC.Simulation.1", d.OpcServerName);
         }},
        {"DCON defaults", "DCON", "[RTU]\r\nComPort=7\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("", d.LinkType);
             EXPECT_EQ(1, d.ComPort);
             EXPECT_EQ(115200, d.BaudRate);
             EXPECT_EQ(8, d.DataBit);
         }},
        {"MODBUS reads both link sections", "MODBUS",
         "[Config]\r\nLinkType=TCP\r\nComPort=7\r\n[TCP]\r\nIP=10.1.2.3\r\nPort=502x\r\n",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("TCP", d.LinkType);
             EXPECT_EQ(2, d.ComPort);
             EXPECT_EQ(9600, d.BaudRate);
             EXPECT_EQ(8, d.DataBit);
             EXPECT_EQ("10.1.2.3", d.IP);
             EXPECT_EQ("502x", d.Port);
         }},
        {"MODBUS defaults", "MODBUS", "",
         [](const DeviceConfigData& d) {
             EXPECT_EQ("RTU", d.LinkType);
             EXPECT_EQ("127.0.0.1", d.IP);
             EXPECT_EQ("0", d.Port);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(ReadOne(c.type, c.ini));
    }
}

TEST_F(DeviceConfig, DeviceWithoutSettingsFileHasNoEntryAndGetsNoFile) {
    PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("DEV", "VIRTUAL", 1, {})}));
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_TRUE(form_.deviceConfigs.empty());
    form_.SaveServerConfig();
    EXPECT_FALSE(std::filesystem::exists(ConfigFile("DEV.ini")));
}

// Pieces out of range are dropped, an empty piece is skipped, text that is no number is
// midnight; values beyond double's range are no hour at all. The locale does not matter.
TEST_F(DeviceConfig, AutoRestartHoursInAnyLocale) {
    struct Case {
        const char* value;
        std::set<double> hours;
    };
    const Case cases[] = {
        {"7.5, 23.99 ,24,-1,,abc,inf,nan,1e999", {0, 7.5, 23.99}},
        // 7.3 stays itself (07:18, though its minute computes a hair short of 18).
        {" 7.3 , -0.5, 23.99999999999999999", {7.3}},
        // Beyond double's range is no hour at all, not midnight.
        {"1e999,-1e999", {}},
        {"inf", {0}},
        {"", {}},
    };
    for (const bool german : {false, true}) {
        std::optional<testsupport::ScopedGermanLocale> locale;
        if (german) {
            locale.emplace();
            ASSERT_TRUE(locale->Active());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.value) + (german ? " de_DE" : " C"));
            EXPECT_EQ(c.hours,
                      ReadOne("VIRTUAL", std::string("[Config]\r\nAutoRestartHours=") + c.value +
                                             "\r\n")
                          .AutoRestartHours);
        }
    }
}

// The writer sets its keys one by one: comments, hand-set keys and hand-made sections stay
// byte for byte; a hand-set AutoRestartHours outlives a record rebuilt without it.
TEST_F(DeviceConfig, SavingKeepsWhatWasSetByHand) {
    PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("PLC1", "MX", 2, {})}));
    const std::string hand =
        "; set up by hand\r\n"
        "[Config]\r\n"
        "Interval = 250\r\n"
        "T4=45000\r\n"
        "AutoRestartHours=7.5, 12\r\n"
        "T4AfterValue=5\r\n"
        "LinkType=QJ71E71\r\n"
        "\r\n"
        "[QJ71E71]\r\n"
        "IP=10.0.0.1\r\n"
        "CPUType=34\r\n"
        "\r\n"
        "[EasyIF]\r\n"
        "LogicalStationNumber=3\r\n";
    PutFile("PLC1.ini", hand);
    GlobalServerName = "S";
    ASSERT_TRUE(form_.LoadServerConfig());
    const DeviceConfigData read = form_.deviceConfigs.at("PLC1");
    EXPECT_EQ((std::set<double>{7.5, 12}), read.AutoRestartHours);
    EXPECT_EQ(3, read.LogicalStationNumber);

    form_.SaveServerConfig();
    const std::string saved =
        "; set up by hand\r\n"
        "[Config]\r\n"
        "Interval=250\r\n"
        "T4=45000\r\n"
        "AutoRestartHours=7.5, 12\r\n"
        "T4AfterValue=5\r\n"
        "LinkType=EasyIF\r\n"
        "DeviceId=2\r\n"
        "DeviceName=PLC1\r\n"
        "ServerName=S\r\n"
        "External=0\r\n"
        "Simulator=0\r\n"
        "TimeoutValue=600\r\n"
        "AutoRestart=0\r\n"
        "\r\n"
        "[QJ71E71]\r\n"
        "IP=10.0.0.1\r\n"
        "CPUType=34\r\n"
        "\r\n"
        "[EasyIF]\r\n"
        "LogicalStationNumber=3\r\n";
    EXPECT_EQ(saved, FileText("PLC1.ini"));

    // Read and save again; then rebuild the record as a device edit does, without the hours.
    ASSERT_TRUE(form_.LoadServerConfig());
    form_.SaveServerConfig();
    EXPECT_EQ(saved, FileText("PLC1.ini"));
    DeviceConfigData edited;
    edited.Interval = read.Interval;
    edited.TimeoutValue = read.TimeoutValue;
    edited.LogicalStationNumber = read.LogicalStationNumber;
    form_.deviceConfigs["PLC1"] = edited;
    form_.SaveServerConfig();
    EXPECT_EQ(saved, FileText("PLC1.ini"));
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_TRUE(read == form_.deviceConfigs.at("PLC1"));
}

// A save that changed nothing gives every value back as the readers read it: blanks at either
// end, and quotes that are part of the value, are kept (the device program compares its settings
// file's DeviceName with the server file's name).
TEST_F(DeviceConfig, ValuesWithOuterBlanksOrQuotesReadTheSameAfterASave) {
    PutFile("OstrelServer.xml", ServerFileWith({DeviceElement(" PLC1", "MX", 1, {})}));
    PutFile(" PLC1.ini", "[Config]\r\n");
    GlobalServerName = "S";
    ASSERT_TRUE(form_.LoadServerConfig());
    form_.SaveServerConfig();
    EXPECT_EQ(" PLC1", platform::IniProfile(ConfigFile(" PLC1.ini").string()).ReadString("Config", "DeviceName", ""));

    ReadOne("OPC", "[Config]\r\nOpcServerName=\"  Vendor.OPC.1  \"\r\nOpcMachineName='\"host\"'\r\n");
    for (int round = 0; round < 2; ++round) {
        form_.SaveServerConfig();
        ASSERT_TRUE(form_.LoadServerConfig());
        EXPECT_EQ("  Vendor.OPC.1  ", form_.deviceConfigs.at("DEV").OpcServerName) << round;
        EXPECT_EQ("\"host\"", form_.deviceConfigs.at("DEV").OpcMachineName) << round;
    }
}

TEST_F(DeviceConfig, WriterKeysPerType) {
    struct Case {
        const char* type;
        std::string expected;
    };
    const std::string common =
        "[Config]\r\nDeviceId=1\r\nDeviceName=DEV\r\nServerName=S\r\nInterval=200\r\n"
        "External=0\r\nSimulator=0\r\nTimeoutValue=600\r\nAutoRestart=0\r\n";
    const Case cases[] = {
        {"VIRTUAL", common},
        {"OTHERS", common},
        {"OMRON", common + "LinkType=CS1\r\n[CS1]\r\nNetID=0\r\nNodeID=0\r\nUnitID=0\r\n"},
        {"OPC", common + "OpcMachineName=127.0.0.1\r\nOpcServerName=Matrikon.OPC.Simulation.1\r\n"},
        {"DCON", common + "ComPort=1\r\nBaudRate=115200\r\nParity=0\r\nDataBit=8\r\nStopBit=0\r\n"},
        {"MODBUS", common + "LinkType=RTU\r\n[RTU]\r\nComPort=2\r\nBaudRate=9600\r\nParity=0\r\n"
                            "DataBit=8\r\nStopBit=0\r\n[TCP]\r\nIP=127.0.0.1\r\nPort=0\r\n"},
        {"MX", common + "LinkType=EasyIF\r\n[EasyIF]\r\nLogicalStationNumber=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ReadOne(c.type, "[Config]\r\n");
        form_.SaveServerConfig();
        EXPECT_EQ(c.expected, FileText("DEV.ini"));
    }

    // An OMRON link type edited by hand to hold ']' names no section: the save keeps it and
    // writes the rest, instead of failing for every later edit.
    ReadOne("OMRON", "[Config]\r\nLinkType=CS1]\r\nInterval=300\r\n");
    form_.deviceConfigs.at("DEV").Interval = 500;
    std::string failure;
    EXPECT_TRUE(form_.SaveServerConfig(&failure)) << failure;
    EXPECT_EQ(FileText("DEV.ini"), "[Config]\r\nLinkType=CS1]\r\nInterval=500\r\nDeviceId=1\r\nDeviceName=DEV\r\n"
                                   "ServerName=S\r\nExternal=0\r\nSimulator=0\r\nTimeoutValue=600\r\nAutoRestart=0\r\n");
}

} // namespace
