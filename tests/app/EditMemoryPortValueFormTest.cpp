// The live value editor on a running server's VIRTUAL ports, opened from the Device View, and
// what becomes of it when the server stops: it never touches a deleted server object (the
// AddressSanitizer build would report the read) and takes the next one.
#include "app/EditMemoryPortValueForm.h"
#include "app/PortValueListModel.h"
#include "platform/MessageBox.h"
#include "server/JexOstrelServer.h"
#include "server/OstrelPortTable.h"
#include "tests/app/support/AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

using apptest::FormTest;
using servertest::Device;
using servertest::ServerXml;

class EditMemoryPortValueFormTest : public FormTest {
protected:
    // VR01: outputs 100-102 and 99999, input 200 (refused outside simulation).
    EditMemoryPortValueFormTest() {
        ServerXml xml;
        xml.devices = {Device{"VR01", "VIRTUAL", 1, {{200, 1}}, {{100, 3}, {99999, 1}}}};
        PutServerFile(xml);
    }

    TMainForm& MakeRunningForm() {
        TMainForm& f = MakeForm();
        f.show();
        StartServer();
        f.TreeView1->setCurrentItem(f.deviceRootNode);
        f.BtnViewDevice->click(); // rows 100, 101, 102, 200, 99999
        return f;
    }

    void StartServer() {
        form->BtnStartServer->click();
        Tick();
        ASSERT_NE(form->server, nullptr);
    }

    // Opens the editor on the Device View's row.
    TCEditMemoryPortValueForm& Edit(int row) {
        form->MemoryPortListView->selectRow(row);
        form->BtnDeviceViewEdit->click();
        return *form->portValueEditor;
    }

    void SetPort(int port, uint16_t value) {
        form->server->SetPortValue(port, value);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return form->server->GetPortValue(port) == value; }));
    }

    // Types the text into the field as a user does, presses Set and waits for the server's
    // value (true when it came).
    bool Enter(QLineEdit* field, QPushButton* set, const QString& text, uint16_t expected) {
        field->clear();
        QTest::keyClicks(field, text);
        set->click();
        return testsupport::WaitUntil([&] { return form->server->GetPortValue(form->portValueEditor->Port()) == expected; },
                                      std::chrono::seconds(5));
    }

    QtPrompts desktopPrompts;

    std::vector<std::string> Shown(const TCEditMemoryPortValueForm& editor) {
        std::vector<std::string> texts;
        for (const QLineEdit* field : {editor.EditValueDec, editor.EditValueHex, editor.EditValueAscii, editor.EditValueBin})
            texts.push_back(field->text().toStdString());
        return texts;
    }
};

TEST_F(EditMemoryPortValueFormTest, ShowsAndSetsAVirtualPort) {
    TMainForm& f = MakeRunningForm();
    // The first tick made the one editor and the next gave it the server object.
    ASSERT_NE(f.portValueEditor, nullptr);
    TCEditMemoryPortValueForm* const made = f.portValueEditor.get();
    EXPECT_EQ(TCEditMemoryPortValueForm::Server(), f.server.get());
    EXPECT_FALSE(made->isVisible());
    EXPECT_EQ(made->windowTitle(), "Edit Memory Port Value");
    EXPECT_EQ(made->MainFormProcessTimer.GetInterval(), 300);
    EXPECT_TRUE(made->MainFormProcessTimer.GetEnabled()); // from creation on

    SetPort(100, 0x4142);
    TCEditMemoryPortValueForm& editor = Edit(0);
    EXPECT_EQ(&editor, made);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_FALSE(editor.isModal());
    EXPECT_TRUE(editor.IsEditorShown());
    EXPECT_EQ(editor.EditPortDec->text(), "100");
    EXPECT_EQ(editor.EditPortHex->text(), "0064");
    Tick();
    EXPECT_EQ(Shown(editor), (std::vector<std::string>{"16706", "4142", "BA", "0100 0001 0100 0010"}));
    apptest::SaveScreenshot(editor, "editor");

    EXPECT_TRUE(Enter(editor.EditValueDec2, editor.BtnValueDecSet, "4464", 4464));
    Tick();
    EXPECT_EQ(Shown(editor), (std::vector<std::string>{"4464", "1170", "p\x11", "0001 0001 0111 0000"}));
    EXPECT_TRUE(Enter(editor.EditValueHex2, editor.BtnValueHexSet, "ff", 255));
    EXPECT_EQ(editor.EditValueHex2->text(), "FF");
    EXPECT_TRUE(prompts.boxes.empty());
    SetPort(100, 5);
    EXPECT_TRUE(Enter(editor.EditValueAscii2, editor.BtnValueAsciiSet, "AB", 0x4241)); // one word, A low
    Tick();
    EXPECT_EQ(editor.EditValueAscii->text(), "AB");
    EXPECT_TRUE(Enter(editor.EditValueAscii2, editor.BtnValueAsciiSet, "A", 0x0041));
    Tick();
    EXPECT_EQ(Shown(editor), (std::vector<std::string>{"65", "0041", "A", "0000 0000 0100 0001"}));

    // An input port refuses every entry; the shown value stays.
    Edit(3);
    EXPECT_EQ(editor.Port(), 200);
    editor.EditValueDec2->setText("77");
    editor.BtnValueDecSet->click();
    editor.EditValueAscii2->setText("ZZ");
    editor.BtnValueAsciiSet->click();
    Tick();
    EXPECT_EQ(f.server->GetPortValue(200), 0);
    EXPECT_EQ(editor.EditValueDec->text(), "0");

    // The last port shows five hexadecimal digits; the same editor again.
    Edit(4);
    EXPECT_EQ(f.portValueEditor.get(), made);
    EXPECT_EQ(editor.EditPortDec->text(), "99999");
    EXPECT_EQ(editor.EditPortHex->text(), "1869F");

    editor.BtnClose->click();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.IsEditorShown());
    EXPECT_FALSE(editor.MainFormProcessTimer.GetEnabled());
}

// A text that is no value of its field's form is refused with a box that names the form, and
// nothing reaches the port table: not the value, not a request. The largest values of each form
// are set.
// At a larger desktop font the shown fields still hold their whole value: sixteen bits, not the
// first twelve with nothing to say the rest is hidden.
TEST_F(EditMemoryPortValueFormTest, TheShownValueFitsItsFieldAtALargerFont) {
    const apptest::LargerFont larger(14);
    MakeRunningForm();
    SetPort(100, 0xFFFF);
    TCEditMemoryPortValueForm& editor = Edit(0);
    Tick();
    apptest::SettleLayouts();
    for (QLineEdit* field : {editor.EditPortDec, editor.EditPortHex, editor.EditValueDec, editor.EditValueHex,
                             editor.EditValueAscii, editor.EditValueBin})
        EXPECT_TRUE(apptest::ShowsWholeText(*field)) << field->objectName().toStdString() << ": " << field->text().toStdString();
    EXPECT_EQ(editor.EditValueBin->text(), "1111 1111 1111 1111");
    apptest::SaveScreenshot(editor, "editor_large_font");
}

TEST_F(EditMemoryPortValueFormTest, TextThatIsNoValueIsRefusedAndNothingIsSent) {
    TMainForm& f = MakeRunningForm();
    TCEditMemoryPortValueForm& editor = Edit(1); // port 101
    SetPort(101, 1234);
    ostrel::OstrelPortTable table;
    ASSERT_TRUE(table.Attach(serverName));
    const uint16_t requested = table.RequestedValue(101);

    enum class Row { Decimal, Hex, Ascii };
    struct Case {
        const char* text;
        Row row;
    };
    const Case refused[] = {{"abc", Row::Decimal}, {"12x", Row::Decimal}, {"70000", Row::Decimal}, {"-1", Row::Decimal},
                            {"", Row::Decimal},    {"1.5", Row::Decimal}, {"+5", Row::Decimal},    {"FFFFF", Row::Hex},
                            {"", Row::Hex},        {"12G4", Row::Hex},    {"0x12", Row::Hex},      {"-1", Row::Hex},
                            // two 8-bit characters at most: none would send 0, a third would be
                            // dropped, one outside Latin-1 sent as '?'
                            {"", Row::Ascii},      {"ABC", Row::Ascii},   {"\u20AC", Row::Ascii}};
    for (const Case& c : refused) {
        const char* names[] = {"decimal ", "hex ", "ascii "};
        SCOPED_TRACE(std::string(names[static_cast<int>(c.row)]) + "'" + c.text + "'");
        prompts.boxes.clear();
        QLineEdit* fields[] = {editor.EditValueDec2, editor.EditValueHex2, editor.EditValueAscii2};
        QPushButton* buttons[] = {editor.BtnValueDecSet, editor.BtnValueHexSet, editor.BtnValueAsciiSet};
        const char* forms[] = {TCEditMemoryPortValueForm::kDecimalForm, TCEditMemoryPortValueForm::kHexForm,
                               TCEditMemoryPortValueForm::kAsciiForm};
        QLineEdit* field = fields[static_cast<int>(c.row)];
        field->clear();
        const QString typed = QString::fromUtf8(c.text);
        // QTest types ASCII keys only; a character beyond them comes as an input method gives it.
        if (std::all_of(typed.begin(), typed.end(), [](QChar ch) { return ch.unicode() < 0x80; }))
            QTest::keyClicks(field, typed);
        else
            field->insert(typed);
        buttons[static_cast<int>(c.row)]->click();
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, "\"" + field->text().toStdString() + "\" is not a value: enter " +
                                             std::string(forms[static_cast<int>(c.row)]) + ".");
        EXPECT_EQ(prompts.boxes[0].caption, "Warning");
        EXPECT_EQ(prompts.boxes[0].flags, platform::MbIconWarning);
        Tick();
        EXPECT_EQ(f.server->GetPortValue(101), 1234);
        EXPECT_EQ(table.RequestedValue(101), requested);
        EXPECT_EQ(table.SetFlag(101), ostrel::port_table::kFlagIdle);
    }

    // The refusal as the operator sees it: the editor with the text, and the box over it.
    UiPrompts* scripted = SetCurrentPrompts(&desktopPrompts);
    editor.EditValueDec2->setText("70000");
    editor.EditValueHex2->clear();
    apptest::SaveScreenshot(editor, "editor_refusal");
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        apptest::SaveScreenshot(*box, "editor_refusal_box");
        box->close();
    });
    editor.BtnValueDecSet->click();
    SetCurrentPrompts(scripted);
    EXPECT_EQ(f.server->GetPortValue(101), 1234);

    prompts.boxes.clear();
    EXPECT_TRUE(Enter(editor.EditValueDec2, editor.BtnValueDecSet, " 65535 ", 65535));
    EXPECT_TRUE(Enter(editor.EditValueHex2, editor.BtnValueHexSet, "0", 0));
    EXPECT_TRUE(Enter(editor.EditValueHex2, editor.BtnValueHexSet, "FFFF", 0xFFFF));
    EXPECT_TRUE(Enter(editor.EditValueDec2, editor.BtnValueDecSet, "0", 0));
    EXPECT_TRUE(Enter(editor.EditValueHex2, editor.BtnValueHexSet, "00a", 10));
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(EditMemoryPortValueFormTest, EditNeedsARowAndTheServerObject) {
    TMainForm& f = MakeForm();
    f.show();
    f.TreeView1->setCurrentItem(f.deviceRootNode);
    f.BtnViewDevice->click();
    f.MemoryPortListView->selectRow(0);
    f.BtnDeviceViewEdit->click(); // stopped: no server object
    EXPECT_TRUE(f.portValueEditor == nullptr || !f.portValueEditor->IsEditorShown());

    StartServer();
    f.MemoryPortListView->clearSelection();
    f.BtnDeviceViewEdit->click();
    ASSERT_NE(f.portValueEditor, nullptr);
    EXPECT_FALSE(f.portValueEditor->IsEditorShown());
}

// The window's own close button hides it and leaves the rest as it was: the timer runs and the
// editor counts as shown.
TEST_F(EditMemoryPortValueFormTest, TheCloseButtonOfTheWindowOnlyHidesIt) {
    TMainForm& f = MakeRunningForm();
    TCEditMemoryPortValueForm& editor = Edit(1);
    editor.close();
    EXPECT_FALSE(editor.isVisible());
    EXPECT_TRUE(editor.IsEditorShown());
    SetPort(101, 1234);
    Tick();
    EXPECT_EQ(editor.EditValueDec->text(), "1234");
    EXPECT_NE(f.portValueEditor, nullptr);
}

enum class EditorAtStop { NeverShown, Shown, ClosedByItsWindowButton };

class EditorAtStopTest : public EditMemoryPortValueFormTest, public ::testing::WithParamInterface<EditorAtStop> {};

// Stop: the tick that deletes the server object first hides the editor and takes the server
// object from it. Ticks after that run the editor's timer (it never stopped when the editor was
// never shown) without reading anything; after the next Start it reads the new server object.
TEST_P(EditorAtStopTest, TheEditorNeverTouchesADeletedServer) {
    TMainForm& f = MakeRunningForm();
    TCEditMemoryPortValueForm& editor = *f.portValueEditor;
    editor.SetPort(102);
    if (GetParam() != EditorAtStop::NeverShown) Edit(2);
    if (GetParam() == EditorAtStop::ClosedByItsWindowButton) editor.close();
    SetPort(102, 11);
    Tick();
    ASSERT_EQ(editor.EditValueDec->text(), "11");

    f.BtnStopServer->click();
    Tick();
    ASSERT_EQ(f.server, nullptr);
    EXPECT_EQ(TCEditMemoryPortValueForm::Server(), nullptr);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_FALSE(editor.IsEditorShown());
    Ticks(3); // the timer of a never shown editor still runs: it reads nothing
    editor.BtnValueDecSet->click();
    editor.BtnValueAsciiSet->click();
    EXPECT_EQ(editor.EditValueDec->text(), "11");

    StartServer();
    EXPECT_EQ(TCEditMemoryPortValueForm::Server(), f.server.get());
    SetPort(102, 22);
    if (GetParam() != EditorAtStop::NeverShown) Edit(2); // hidden, its timer is off until shown
    Tick();
    EXPECT_EQ(editor.EditValueDec->text(), "22");
}

INSTANTIATE_TEST_SUITE_P(Editor, EditorAtStopTest,
                         ::testing::Values(EditorAtStop::NeverShown, EditorAtStop::Shown,
                                           EditorAtStop::ClosedByItsWindowButton),
                         [](const ::testing::TestParamInfo<EditorAtStop>& info) {
                             switch (info.param) {
                             case EditorAtStop::NeverShown: return std::string("NeverShown");
                             case EditorAtStop::Shown: return std::string("Shown");
                             default: return std::string("ClosedByItsWindowButton");
                             }
                         });

// Exit takes the server object down itself: the editor lets go of it there too.
TEST_F(EditMemoryPortValueFormTest, ExitHidesTheEditorBeforeTheServerGoes) {
    TMainForm& f = MakeRunningForm();
    TCEditMemoryPortValueForm& editor = Edit(0);
    f.eXit1->trigger();
    EXPECT_EQ(f.server, nullptr);
    EXPECT_EQ(TCEditMemoryPortValueForm::Server(), nullptr);
    EXPECT_FALSE(editor.IsEditorShown());
}

} // namespace
