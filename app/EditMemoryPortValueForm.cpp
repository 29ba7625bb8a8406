/*
 * Builds the editor window, polls the server every kTimerInterval ms to show the remembered port's
 * value, and sends what is typed in one of three entry fields through SetPortValue or SetPortData.
 * The server pointer is a file-level static, so one SetServer call serves every instance. SetPort
 * changes only the port fields and the member the timer reads; the value fields show the new port
 * at the next tick.
 */
#include "app/EditMemoryPortValueForm.h"

#include "app/PortValueText.h"
#include "app/UpperCaseInput.h"
#include "common/StringUtils.h"
#include "platform/MessageBox.h"
#include "server/JexOstrelServer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shared by every editor. While it is null, the timer and the Set handlers return at once.
ostrel::JexOstrelServer* unitServer = nullptr;

// Every field goes through MakeUpperCaseInput, the read-only ones included, so hexadecimal text
// typed in an entry field arrives in upper case.
QLineEdit* Field(const char* name, bool readOnly) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setReadOnly(readOnly);
    MakeUpperCaseInput(edit);
    return edit;
}

QPushButton* Button(const char* name, const char* caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

// The width a field needs to show the text whole at its own font, frame and margins included.
int WidthToShow(const QLineEdit& field, const QString& text) {
    constexpr int kSideMargins = 2 * 2 + 1; // the field's own margins and its cursor
    QStyleOptionFrame option;
    option.initFrom(&field);
    // The frame width comes from the style itself, so sizeFromContents adds the same frame the
    // field draws.
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    const QMargins margins = field.textMargins();
    const QSize content(field.fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() + kSideMargins,
                        field.fontMetrics().height());
    // sizeFromContents wraps the content size in the style's frame and gives the field's outer
    // width.
    return field.style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, &field).width();
}

// Text that is no value of the field's form is refused with a box naming the form; nothing is
// sent.
void Refuse(const std::string& text, const char* form) {
    // For example, "70000" with kDecimalForm shows "\"70000\" is not a value: enter a whole number
    // from 0 to 65535."
    platform::MessageBox("\"" + text + "\" is not a value: enter " + form + ".", "Warning", platform::MbIconWarning);
}

} // namespace

TCEditMemoryPortValueForm::TCEditMemoryPortValueForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("CEditMemoryPortValueForm");
    setWindowTitle(kCaption);
    CreateComponents();
    SetPort(0);
    MainFormProcessTimer.SetThreadEventEnabled(false);
    MainFormProcessTimer.SetInterval(kTimerInterval);
    MainFormProcessTimer.SetOnTimer([this](JexTimer*) { MainFormProcessTimerTimer(); });
    MainFormProcessTimer.SetEnabled(true);
}

TCEditMemoryPortValueForm::~TCEditMemoryPortValueForm() {
    // The timer is disabled and its handler dropped first, so no tick calls into this form while
    // its widgets are being destroyed.
    MainFormProcessTimer.SetEnabled(false);
    MainFormProcessTimer.SetOnTimer(nullptr);
}

void TCEditMemoryPortValueForm::CreateComponents() {
    // The first six fields only show values; the three fields ending in "2" take input for their
    // Set buttons.
    EditPortDec = Field("EditPortDec", true);
    EditPortHex = Field("EditPortHex", true);
    EditValueDec = Field("EditValueDec", true);
    EditValueHex = Field("EditValueHex", true);
    EditValueAscii = Field("EditValueAscii", true);
    EditValueBin = Field("EditValueBin", true);
    EditValueDec2 = Field("EditValueDec2", false);
    EditValueHex2 = Field("EditValueHex2", false);
    EditValueAscii2 = Field("EditValueAscii2", false);
    BtnValueDecSet = Button("BtnValueDecSet", "Set");
    BtnValueHexSet = Button("BtnValueHexSet", "Set");
    BtnValueAsciiSet = Button("BtnValueAsciiSet", "Set");
    BtnClose = Button("BtnClose", "Close");

    // Left: the port and its current value; right: the three ways to set it.
    auto* grid = new QGridLayout;
    // Puts a label and its shown field in columns 0 and 1. When an entry field is given, a second
    // label, the entry and its Set button go in columns 3 to 5, leaving column 2 as a 16 px gap.
    const auto row = [grid](int at, const char* label, QLineEdit* shownField, QLineEdit* entry, QPushButton* set) {
        grid->addWidget(new QLabel(label), at, 0);
        grid->addWidget(shownField, at, 1);
        if (!entry) return;
        grid->addWidget(new QLabel(label), at, 3);
        grid->addWidget(entry, at, 4);
        grid->addWidget(set, at, 5);
    };
    row(0, "Port (Dec)", EditPortDec, nullptr, nullptr);
    row(1, "Port (Hex)", EditPortHex, nullptr, nullptr);
    row(2, "Value (Dec)", EditValueDec, EditValueDec2, BtnValueDecSet);
    row(3, "Value (Hex)", EditValueHex, EditValueHex2, BtnValueHexSet);
    row(4, "Value (Ascii)", EditValueAscii, EditValueAscii2, BtnValueAsciiSet);
    row(5, "Value (Bin)", EditValueBin, nullptr, nullptr);
    // A larger desktop font widens the column: sixteen bits shown, never the first twelve.
    grid->setColumnMinimumWidth(1, std::max(160, WidthToShow(*EditValueBin, "0000 0000 0000 0000")));
    grid->setColumnMinimumWidth(2, 16);
    grid->setColumnMinimumWidth(4, 120);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(BtnValueDecSet, &QPushButton::clicked, this, [this] { BtnValueDecSetClick(); });
    connect(BtnValueHexSet, &QPushButton::clicked, this, [this] { BtnValueHexSetClick(); });
    connect(BtnValueAsciiSet, &QPushButton::clicked, this, [this] { BtnValueAsciiSetClick(); });
    connect(BtnClose, &QPushButton::clicked, this, [this] { BtnCloseClick(); });
}

void TCEditMemoryPortValueForm::SetServer(ostrel::JexOstrelServer* server) { unitServer = server; }

ostrel::JexOstrelServer* TCEditMemoryPortValueForm::Server() { return unitServer; }

void TCEditMemoryPortValueForm::ShowEditor() {
    // The timer is enabled again, since HideEditor stops it. raise brings a window that is already
    // open to the front.
    MainFormProcessTimer.SetEnabled(true);
    shown = true;
    show();
    raise();
}

void TCEditMemoryPortValueForm::HideEditor() {
    MainFormProcessTimer.SetEnabled(false);
    shown = false;
    hide();
}

void TCEditMemoryPortValueForm::SetPort(int newPort) {
    // Both port fields are filled before the port member changes; the timer reads only the member.
    EditPortDec->setText(QString::fromStdString(ToStr(newPort)));
    EditPortHex->setText(QString::fromStdString(PortValueText::PortHex(newPort)));
    port = newPort;
}

void TCEditMemoryPortValueForm::MainFormProcessTimerTimer() {
    if (!unitServer) return;
    // One read per tick, and all four notations come from it, so they always agree with each
    // other.
    const uint16_t value = unitServer->GetPortValue(port);
    const std::string ascii = PortValueText::Ascii(value);
    EditValueDec->setText(QString::fromStdString(PortValueText::Decimal(value)));
    EditValueHex->setText(QString::fromStdString(PortValueText::Hex(value)));
    // fromLatin1 with an explicit length turns each byte into one character, a zero byte included.
    EditValueAscii->setText(QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size())));
    EditValueBin->setText(QString::fromStdString(PortValueText::Binary(value)));
}

void TCEditMemoryPortValueForm::BtnValueDecSetClick() {
    if (!unitServer) return;
    const std::string text = EditValueDec2->text().toStdString();
    // ParseDecimal decides which texts are valid. A null result shows the box through the void
    // return and sends nothing.
    const std::optional<uint16_t> value = PortValueText::ParseDecimal(text);
    if (!value) return Refuse(text, kDecimalForm);
    unitServer->SetPortValue(port, *value);
}

void TCEditMemoryPortValueForm::BtnValueHexSetClick() {
    if (!unitServer) return;
    const std::string text = EditValueHex2->text().toStdString();
    // Same path as the decimal Set, with ParseHex and the hexadecimal form text.
    const std::optional<uint16_t> value = PortValueText::ParseHex(text);
    if (!value) return Refuse(text, kHexForm);
    unitServer->SetPortValue(port, *value);
}

void TCEditMemoryPortValueForm::BtnValueAsciiSetClick() {
    if (!unitServer) return;
    const QString text = EditValueAscii2->text();
    // The port holds two 8-bit characters: an empty field would send 0, a third character would
    // be dropped and one outside Latin-1 sent as '?'.
    const bool fits = !text.isEmpty() && text.size() <= 2 &&
                      std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (!fits) return Refuse(text.toStdString(), kAsciiForm);
    // After the check above, every character is at most U+00FF, so toLatin1 maps each one to
    // exactly one byte.
    unitServer->SetPortData(port, text.toLatin1().toStdString());
}

// The window is only hidden, not deleted, so ShowEditor brings it back with the same port.
void TCEditMemoryPortValueForm::BtnCloseClick() { HideEditor(); }
