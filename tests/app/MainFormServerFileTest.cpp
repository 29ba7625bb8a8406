// The operator's server file in the running program: a refused file is left as it is by the
// start-up and by every command; devices of types the catalogue lacks stay in the file through
// every save; a write that fails is shown and changes nothing.
#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/SpinEdit.h"
#include "common/FileUtils.h"
#include "tests/support/FailingWrites.h"
#include "config/GlobalServerName.h"
#include "config/ServerFileReader.h"
#include "platform/MessageBox.h"
#include "tests/app/support/EditingTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using apptest::Choose;
using apptest::FolderBytes;
namespace fs = std::filesystem;

std::string GoldenServerFile() {
    return testsupport::ReadBytes(fs::path(__FILE__).parent_path().parent_path() / "config" / "data" /
                                  "OstrelServer.xml");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

using testsupport::FailingWrites;

class MainFormServerFileTest : public apptest::EditingTest {
protected:
    // A configuration file's path as the messages show it.
    std::string ConfigPathText(const std::string& fileName) const { return (configDir / fileName).string(); }
    std::string Refusal(const std::string& why) const {
        return "Warning! Invalid server configuration file: " + ConfigPathText("OstrelServer.xml") + " (" + why + ").";
    }
    std::string WriteWarning(const std::string& fileName, const std::string& why) const {
        return "Warning! Could not write " + ConfigPathText(fileName) + " (" + why + ").";
    }
    // Puts the configuration's own files beside the server file.
    void PutDeviceFiles() {
        PutConfig("ALPHA.ini", apptest::IniText({"[Config]", "External=1", "AutoRestartHours=3.5"}));
        PutConfig("PLC9.xml", "<PLC>\r\n    <Input>\r\n    </Input>\r\n</PLC>\r\n");
        PutConfig("PLC9.ini", apptest::IniText({"[Config]", "Interval=100", "T1=9"}));
    }
    // Clicks every command that writes the configuration.
    void ClickEveryWritingCommand() {
        TMainForm& f = *form;
        Click(f.CheckSimulationMode);
        f.BtnChangeServerName->click();
        f.EditServerName->setText("OTHERNAME");
        f.BtnChangeServerName->click(); // Update
        for (QPushButton* button : {f.BtnAddDevice, f.BtnEditDevice, f.BtnDeleteDevice, f.BtnAddMemory,
                                    f.BtnEditMemory, f.BtnDeleteMemory})
            button->click();
    }
};

TEST_F(MainFormServerFileTest, ABrokenFileIsRefusedAndLeftAsItIsByEveryCommand) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string box;
    };
    const std::string golden = Replaced(GoldenServerFile(), "PLANT1", serverName);
    const size_t longer = serverName.size() - 6; // the line numbers stay those of the golden file
    const std::vector<Case> cases = {
        {"a bad closing tag", Replaced(golden, "        </Device>", "        </Devce>"),
         Refusal("line 37: the end tag </Devce> does not match <Device> of line 29")},
        {"a stray <<", Replaced(golden, "<Port PortNo=\"00500\"", "<<Port PortNo=\"00500\""),
         Refusal("line 32: '<' is not followed by an element name")},
        {"cut to 500 bytes", golden.substr(0, 500 + longer), Refusal("line 17: the text ends inside <Channels> of line 16")},
        {"empty", "", Refusal("line 1: no root element")},
        {"not XML", "PLANT1 ACTIVE 4003 4001\r\n", Refusal("line 1: text before the root element")},
        {"binary bytes", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), Refusal("line 1: control character 0x02")},
        {"two devices named DEV1 and dev1", Replaced(Replaced(golden, "\"PUMP\"", "\"DEV1\""), "\"ALPHA\"", "\"dev1\""),
         "Warning! Multi Device Name definition for Device[DEV1]."},
        // Its block file would be written over the catalogue.
        {"a device named MemoryDevice", Replaced(golden, "Name=\"PUMP\" Type=\"VIRTUAL\"", "Name=\"MemoryDevice\" Type=\"MX\""),
         "Warning! Invalid Device Name definition for Device[MEMORYDEVICE]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        GlobalServerName.clear();
        prompts.boxes.clear();
        PutConfig(MainFormConfig::kDeviceTypesFileName, apptest::FullCatalogueText());
        PutConfig("OstrelServer.xml", c.bytes);
        PutDeviceFiles();
        PutOptions({"AutoStartup=1"});
        const auto put = FolderBytes(configDir);

        TMainForm& f = MakeForm();
        // Both reads of the start-up are refused; nothing is written, nothing starts.
        const auto boxes = TakeBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        for (const auto& [text, caption] : boxes) {
            EXPECT_EQ(text, c.box);
            EXPECT_EQ(caption, "OstrelServer Error");
        }
        EXPECT_TRUE(f.ServerFileRefused());
        EXPECT_EQ(FolderBytes(configDir), put);
        EXPECT_FALSE(f.running);
        EXPECT_EQ(f.EditStatus->text(), "Stopped");
        EXPECT_TRUE(endedWith.empty());

        // Simulation Mode, the server-name Update and every device and port command show the
        // refusal again and change nothing; no dialog opens.
        const Snapshot before = TakeSnapshot();
        const std::string nameBefore = GlobalServerName; // a duplicate is refused after the name was read
        ClickEveryWritingCommand();
        const auto again = TakeBoxes();
        ASSERT_EQ(again.size(), 8u);
        for (const auto& [text, caption] : again) EXPECT_EQ(text, c.box);
        EXPECT_EQ(dialogsRun, 0);
        EXPECT_FALSE(f.CheckSimulationMode->isChecked());
        EXPECT_FALSE(f.ignoreMode);
        EXPECT_EQ(f.BtnChangeServerName->text(), "Change");
        EXPECT_FALSE(f.EditServerName->isEnabled());
        EXPECT_EQ(f.serverNameText, "");
        EXPECT_EQ(GlobalServerName, nameBefore);
        ExpectUnchanged(before);

        // Start is refused too: the server object would refuse the same file.
        f.BtnStartServer->click();
        ASSERT_EQ(TakeBoxes().size(), 1u);
        Ticks(2);
        EXPECT_FALSE(f.running);
        EXPECT_EQ(f.server, nullptr);
        EXPECT_EQ(FolderBytes(configDir), put);
    }
    form->ShowAtStart();
    apptest::SaveScreenshot(*form, "main_window_server_file_refused");
}

// What the operator sees: the real boxes of the refusal, of a kept device and of a failed write.
TEST_F(MainFormServerFileTest, TheBoxesAsTheOperatorSeesThem) {
    QtPrompts real;
    apptest::PromptScope scope(real);
    std::vector<std::string> shots;
    std::vector<std::string> texts;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        texts.push_back(box->text().toStdString());
        shots.push_back(apptest::SaveScreenshot(*box, "server_file_box_" + std::to_string(shots.size() + 1)));
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);

    PutConfig("OstrelServer.xml", Replaced(GoldenServerFile(), "PLANT1", serverName).substr(0, 500 + serverName.size() - 6));
    MakeForm();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], Refusal("line 17: the text ends inside <Channels> of line 16"));
    form.reset();

    servertest::ServerXml xml;
    xml.devices = {{"ODD1", "FOOBAR", 1, {{20, 3}}, {}}};
    PutServerFile(xml);
    MakeForm();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], "Warning! Unknown Device Type definition for Device[ODD1], Type[FOOBAR]: the device stays in "
                        "the configuration but does not run.");

    {
        FailingWrites readOnly(EACCES);
        form->CheckSimulationMode->click();
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3], WriteWarning("OstrelServer.xml", "Permission denied"));
    for (const std::string& shot : shots) EXPECT_TRUE(fs::exists(shot)) << shot;
}

// With the default catalogue, a device of a made-up type and a MODBUS device are not run but
// stay in the file, byte for byte, through the start-up save and an unrelated Add Device; their
// names, ids and ports stay taken.
TEST_F(MainFormServerFileTest, DevicesOfUnknownTypesStayInTheFileAndDoNotRun) {
    const std::string odd = "<Device Name=\"ODD1\" Type=\"FOOBAR\" DeviceID=\"1\">\r\n"
                            "    <Input><Port PortNo=\"20\" Extension=\"3\"/></Input>\r\n"
                            "</Device>";
    const std::string modbus = "<Device Name=\"MB1\" Type=\"MODBUS\" DeviceID=\"2\"><Output>"
                               "<Port PortNo=\"00030\" Extension=\"2\" WriteOnly=\"1\"/></Output></Device>";
    PutConfig("OstrelServer.xml", "<Ostrel Name=\"" + serverName + "\" Mode=\"Passive\" Ignore=\"NO\">\r\n"
                                  "<Server><Port>" + std::to_string(apptest::FreeTcpPort()) + "</Port></Server>\r\n"
                                  "<Ports>\r\n" + odd + "\r\n" + modbus + "\r\n"
                                  "<Device Name=\"DEMO\" Type=\"OTHERS\" DeviceID=\"3\"/>\r\n</Ports>\r\n</Ostrel>\r\n");
    const std::string modbusBlocks = "<PLC><Output><Block Port=\"30\" Extension=\"2\" Device=\"CO\"/></Output></PLC>\r\n";
    const std::string modbusSettings = apptest::IniText({"[Config]", "External=1", "LinkType=TCP"});
    const std::string oddSettings = apptest::IniText({"[Config]", "External=1", "AutoRestart=1"});
    PutConfig("MB1.xml", modbusBlocks);
    PutConfig("MB1.ini", modbusSettings);
    PutConfig("ODD1.ini", oddSettings);

    TMainForm& f = MakeForm(); // no catalogue: the default one, without MODBUS
    EXPECT_EQ(f.deviceTypeCatalogue.count("MODBUS"), 0u);
    const auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "Warning! Unknown Device Type definition for Device[ODD1], Type[FOOBAR]: the device "
                              "stays in the configuration but does not run.");
    EXPECT_EQ(boxes[1].first, "Warning! Unknown Device Type definition for Device[MB1], Type[MODBUS]: the device "
                              "stays in the configuration but does not run.");
    EXPECT_EQ(boxes[1].second, "Warning");

    auto expectKept = [&] {
        const std::string file = ConfigBytes("OstrelServer.xml");
        EXPECT_NE(file.find("\r\n        " + odd + "\r\n        " + modbus + "\r\n"), std::string::npos) << file;
        EXPECT_EQ(ConfigBytes("MB1.xml"), modbusBlocks);
        EXPECT_EQ(ConfigBytes("MB1.ini"), modbusSettings);
        EXPECT_EQ(ConfigBytes("ODD1.ini"), oddSettings);
        EXPECT_FALSE(fs::exists(configDir / "ODD1.xml"));
        EXPECT_EQ(f.deviceIdByName.count("ODD1") + f.deviceIdByName.count("MB1"), 0u);
        EXPECT_EQ(f.deviceConfigs.count("ODD1") + f.deviceConfigs.count("MB1"), 0u);
    };
    // The start-up save wrote the file in the usual form, with the two as they stood.
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("    <!-- Mode=\"PASSIVE/ACTIVE\""), std::string::npos);
    expectKept();

    // Add Device offers neither kept id, and refuses a kept name.
    std::vector<QString> offered;
    OnDeviceDialog([&](TAddDeviceForm& d) {
        for (int i = 0; i < d.ComboDeviceId->count(); ++i) offered.push_back(d.ComboDeviceId->itemText(i));
        d.EditDeviceName->setText("mb1");
    });
    Click(f.BtnAddDevice);
    EXPECT_EQ(offered.front(), "0");
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "1") + std::count(offered.begin(), offered.end(), "2") +
                  std::count(offered.begin(), offered.end(), "3"),
              0);
    EXPECT_EQ(TakeBoxes(), (std::vector<std::pair<std::string, std::string>>{
                               {"Warning! Multi Device Name definition for Device[mb1].", "OstrelServer Error"}}));

    // An unrelated Add Device keeps them as they stood.
    OnDeviceDialog([](TAddDeviceForm& d) {
        Choose(d.ComboDeviceType, "VIRTUAL");
        d.EditDeviceName->setText("NEWDEV");
    });
    Click(f.BtnAddDevice);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(f.deviceIdByName.count("NEWDEV"), 1u);
    expectKept();

    // Their ports stay taken: a range over port 21 is refused and nothing is written.
    const Snapshot before = TakeSnapshot();
    SelectDevice("NEWDEV");
    OnPortDialog([](TAddMemoryPortForm& d) {
        d.SpinPortNumber->setValue(21);
        d.SpinExtension->setValue(1);
    });
    Click(f.BtnAddMemory);
    EXPECT_EQ(TakeBoxes(), (std::vector<std::pair<std::string, std::string>>{
                               {"Warning! Multi port definition for Port[21], Device[NEWDEV].", "OstrelServer Error"}}));
    EXPECT_EQ(FolderBytes(configDir), before.files);

    // Neither runs: started, the server has no program or driver for them.
    PutDevicesProgram("OstrelDemoDevice", testsupport::ToolPath("OstrelDemoDevice"));
    Click(f.BtnStartServer);
    Ticks(2);
    ASSERT_NE(f.server, nullptr);
    EXPECT_TRUE(apptest::ProcessesOf(appDir, serverName + "_ODD1.exe").empty());
    EXPECT_TRUE(apptest::ProcessesOf(appDir, serverName + "_MB1.exe").empty());
    EXPECT_FALSE(fs::exists(appDir / (serverName + "_ODD1.exe")));
    EXPECT_FALSE(fs::exists(appDir / (serverName + "_MB1.exe")));
    EXPECT_TRUE(f.mxDevices.empty());
    EXPECT_TRUE(f.omronDevices.empty());
    f.BtnStopServer->click();
    Ticks(2);
}

// A configuration folder that cannot be written: each command says so in a box, and the maps
// and files stay as they were.
TEST_F(MainFormServerFileTest, AFolderThatCannotBeWrittenIsShownAndChangesNothing) {
    TMainForm& f = MakeEditingForm({{"O1", "OTHERS", 1, {}, {{10, 2}}}, {"V2", "VIRTUAL", 2, {{20}}, {}}});
    const Snapshot before = TakeSnapshot();
    const std::string warning = WriteWarning("OstrelServer.xml", "Permission denied");
    const std::vector<std::pair<std::string, std::string>> shown = {{warning, "OstrelServer Error"}};
    FailingWrites readOnly(EACCES);

    OnDeviceDialog([](TAddDeviceForm& d) {
        Choose(d.ComboDeviceType, "VIRTUAL");
        d.EditDeviceName->setText("NEWDEV");
    });
    Click(f.BtnAddDevice);
    EXPECT_EQ(TakeBoxes(), shown);
    ExpectUnchanged(before);

    SelectDeviceRow("V2");
    prompts.answers = {platform::IdYes};
    Click(f.BtnDeleteDevice);
    ASSERT_EQ(TakeBoxes().size(), 2u); // the question, then the warning
    ExpectUnchanged(before);

    SelectDevice("V2");
    OnPortDialog([](TAddMemoryPortForm& d) { d.SpinPortNumber->setValue(40); });
    Click(f.BtnAddMemory);
    EXPECT_EQ(TakeBoxes(), shown);
    ExpectUnchanged(before);

    Click(f.CheckSimulationMode);
    EXPECT_EQ(TakeBoxes(), shown);
    EXPECT_FALSE(f.ignoreMode);
    EXPECT_FALSE(f.CheckSimulationMode->isChecked());

    f.BtnChangeServerName->click();
    f.EditServerName->setText("RENAMED");
    f.BtnChangeServerName->click();
    EXPECT_EQ(TakeBoxes(), shown);
    EXPECT_EQ(GlobalServerName, serverName);
    EXPECT_EQ(f.serverNameText, serverName);
    EXPECT_EQ(f.EditServerName->text().toStdString(), serverName);
    ExpectUnchanged(before);
}

// The configuration folder is gone and cannot be made again (an unmounted share, a full disk):
// the files cannot be read back after a failed write either, and the maps go back to what each
// command found. When the folder is back, a later save writes none of the failed edits.
TEST_F(MainFormServerFileTest, AFolderThatIsGoneLeavesTheMapsAsTheCommandsFoundThem) {
    TMainForm& f = MakeEditingForm({{"O1", "OTHERS", 1, {}, {{10, 2}}}, {"V2", "VIRTUAL", 2, {{20}}, {}}});
    const Snapshot before = TakeSnapshot();
    const fs::path away = configDir.parent_path() / (configDir.filename().string() + ".away");
    fs::rename(configDir, away);
    {
        FailingWrites full(ENOSPC);
        OnDeviceDialog([](TAddDeviceForm& d) {
            Choose(d.ComboDeviceType, "VIRTUAL");
            d.EditDeviceName->setText("NEWDEV");
        });
        Click(f.BtnAddDevice);
        EXPECT_EQ(TakeBoxes().size(), 1u);
        apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), before.maps);
        EXPECT_EQ(f.deviceRootNode->childCount(), 2);

        SelectDeviceRow("V2");
        prompts.answers = {platform::IdYes};
        Click(f.BtnDeleteDevice);
        EXPECT_EQ(TakeBoxes().size(), 2u); // the question, then the warning
        apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), before.maps);

        SelectDevice("V2");
        OnPortDialog([](TAddMemoryPortForm& d) { d.SpinPortNumber->setValue(40); });
        Click(f.BtnAddMemory);
        EXPECT_EQ(TakeBoxes().size(), 1u);
        apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), before.maps);
    }
    fs::rename(away, configDir);
    Click(f.CheckSimulationMode);
    EXPECT_TRUE(TakeBoxes().empty());
    const std::string written = ConfigBytes("OstrelServer.xml");
    EXPECT_NE(written.find("\"V2\""), std::string::npos);
    EXPECT_EQ(written.find("NEWDEV"), std::string::npos);
    EXPECT_EQ(written.find("00040"), std::string::npos);
    apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), before.maps);
}

// A change of a device's type whose write failed leaves the device as it was: its program copy
// stays too.
TEST_F(MainFormServerFileTest, AFailedTypeChangeKeepsTheDevicesProgram) {
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}});
    const fs::path copy = appDir / (serverName + "_MX01.exe");
    testsupport::WriteBytes(copy, "program");
    SelectDeviceRow("MX01");
    OnDeviceDialog([](TAddDeviceForm& d) { Choose(d.ComboDeviceType, "OMRON"); });
    {
        FailingWrites readOnly(EACCES);
        Click(f.BtnEditDevice);
    }
    EXPECT_EQ(TakeBoxes(), (std::vector<std::pair<std::string, std::string>>{
                               {WriteWarning("OstrelServer.xml", "Permission denied"), "OstrelServer Error"}}));
    EXPECT_EQ(f.deviceTypeById.at(0), "MX");
    EXPECT_TRUE(fs::exists(copy));
}

// A server file that names no server is read by this program (the server refuses it at its
// start): an edit is refused with the reader's words instead of being dropped at the next read
// without a box, and nothing is written.
TEST_F(MainFormServerFileTest, EditsOfAFileWithoutAServerNameAreRefusedWithTheReason) {
    servertest::ServerXml xml;
    xml.devices = {{"O1", "OTHERS", 1, {}, {{10, 2}}}};
    PutServerFile(xml);
    PutConfig("OstrelServer.xml",
              Replaced(ConfigBytes("OstrelServer.xml"), "Name=\"" + serverName + "\"", "Name=\"\""));
    TMainForm& f = MakeForm();
    ASSERT_TRUE(GlobalServerName.empty());
    const Snapshot before = TakeSnapshot();
    OnDeviceDialog([](TAddDeviceForm& d) {
        Choose(d.ComboDeviceType, "VIRTUAL");
        d.EditDeviceName->setText("NEWDEV");
    });
    Click(f.BtnAddDevice);
    EXPECT_EQ(TakeBoxes(), (std::vector<std::pair<std::string, std::string>>{
                               {config::InvalidServerNameText(""), "OstrelServer Error"}}));
    ExpectUnchanged(before);
    Click(f.CheckSimulationMode);
    EXPECT_EQ(TakeBoxes().size(), 1u);
    EXPECT_FALSE(f.CheckSimulationMode->isChecked());
    ExpectUnchanged(before);
}

TEST_F(MainFormServerFileTest, AnOptionsFileThatCannotBeWrittenIsShown) {
    fs::create_directories(configDir / "OstrelServer.ini"); // a folder where the file should be
    servertest::ServerXml xml;
    PutServerFile(xml);
    TMainForm& f = MakeForm();
    EXPECT_TRUE(TakeBoxes().empty()); // start-up only logs it
    f.CheckAutoStartServer->click();
    const auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first.rfind("Warning! Could not write " + ConfigPathText("OstrelServer.ini") + " (", 0), 0u)
        << boxes[0].first;
    EXPECT_FALSE(f.autoStartup);
    EXPECT_FALSE(f.CheckAutoStartServer->isChecked());

    // The other option of the file, the same way.
    f.MenuRunWithVirodEzodow->trigger();
    const auto menuBoxes = TakeBoxes();
    ASSERT_EQ(menuBoxes.size(), 1u);
    EXPECT_EQ(menuBoxes[0], boxes[0]);
    EXPECT_FALSE(f.runVirodEzo);
    EXPECT_FALSE(f.MenuRunWithVirodEzodow->isChecked());
}

// A good file without "Ports", as for a new server: read, saved in the usual form, no box.
TEST_F(MainFormServerFileTest, AGoodFileWithoutPortsStartsAsUsual) {
    PutConfig("OstrelServer.xml", "<Ostrel Name=\"" + serverName + "\"><Server><Port>" +
                                      std::to_string(apptest::FreeTcpPort()) + "</Port></Server></Ostrel>");
    TMainForm& f = MakeForm();
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_FALSE(f.ServerFileRefused());
    EXPECT_EQ(f.serverNameText, serverName);
    const std::string file = ConfigBytes("OstrelServer.xml");
    EXPECT_EQ(file.rfind("<Ostrel Name=\"" + serverName + "\" Mode=\"Passive\" Ignore=\"NO\">\r\n", 0), 0u);
    EXPECT_NE(file.find("    <Ports>\r\n    </Ports>\r\n</Ostrel>\r\n"), std::string::npos);
    Click(f.BtnStartServer);
    EXPECT_TRUE(f.running);
    f.BtnStopServer->click();
}

} // namespace
