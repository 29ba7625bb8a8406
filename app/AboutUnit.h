#pragma once
// The About box: the program's name, version and build, the project's notices, a credit line and
// OK. Shown modally by the Help menu's About command. The version is the build's own, the one
// the server's start banner shows. The project has no web address, so the box shows none.
#include <QDialog>

class QLabel;
class QPushButton;

class TAboutDlg : public QDialog {
public:
    static constexpr const char* kCaption = "About";
    static constexpr const char* kBuild = "100715";

    explicit TAboutDlg(QWidget* owner = nullptr);

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductIcon = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* NoticeLabel1 = nullptr;
    QLabel* NoticeLabel2 = nullptr;
    QLabel* CreditLabel = nullptr;
    QPushButton* OKButton = nullptr;
};
