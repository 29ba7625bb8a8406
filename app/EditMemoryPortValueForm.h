#pragma once
// The live value editor: a modeless window that shows one port's current value in four
// notations, refreshed every 300 ms, and sets the port from decimal, hexadecimal or two
// characters. The program has one; the main form creates it on first need. A decimal or
// hexadecimal text that is no 16-bit value is refused with a box that names the form wanted,
// and nothing is sent.
//
// Every editor reads and writes through one server object for the whole program, set with
// SetServer. The main form hands it null before it deletes the server object, so an editor
// never touches a deleted one; while it is null the timer and the Set buttons do nothing.
//
// Threads: GUI thread only; the timer fires there.
#include "common/JexTimer.h"

#include <QWidget>

class QLineEdit;
class QPushButton;
namespace ostrel {
class JexOstrelServer;
}

class TCEditMemoryPortValueForm : public QWidget {
public:
    static constexpr const char* kCaption = "Edit Memory Port Value";
    static constexpr int kTimerInterval = 300;
    static constexpr const char* kDecimalForm = "a whole number from 0 to 65535";
    static constexpr const char* kHexForm = "one to four hexadecimal digits (0 to FFFF)";
    static constexpr const char* kAsciiForm = "one or two Latin-1 characters";

    // Hidden, port 0; the timer runs from here on until the first HideEditor.
    explicit TCEditMemoryPortValueForm(QWidget* owner = nullptr);
    ~TCEditMemoryPortValueForm() override;

    // The server object of every editor (null: none).
    static void SetServer(ostrel::JexOstrelServer* server);
    static ostrel::JexOstrelServer* Server();

    void ShowEditor();
    bool IsEditorShown() const { return shown; }
    void HideEditor();
    // Shows and remembers the port.
    void SetPort(int port);
    int Port() const { return port; }

    void MainFormProcessTimerTimer();
    void BtnValueDecSetClick();
    void BtnValueHexSetClick();
    void BtnValueAsciiSetClick();
    void BtnCloseClick();

    QLineEdit* EditPortDec = nullptr;
    QLineEdit* EditPortHex = nullptr;
    QLineEdit* EditValueDec = nullptr;
    QLineEdit* EditValueHex = nullptr;
    QLineEdit* EditValueAscii = nullptr;
    QLineEdit* EditValueBin = nullptr;
    QLineEdit* EditValueDec2 = nullptr;
    QLineEdit* EditValueHex2 = nullptr;
    QLineEdit* EditValueAscii2 = nullptr;
    QPushButton* BtnValueDecSet = nullptr;
    QPushButton* BtnValueHexSet = nullptr;
    QPushButton* BtnValueAsciiSet = nullptr;
    QPushButton* BtnClose = nullptr;
    JexTimer MainFormProcessTimer;

private:
    void CreateComponents();

    int port = 0;
    bool shown = false;
};
