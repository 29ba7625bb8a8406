#pragma once
// The About box: the program's name, version and build, the project's notices, its web address
// as a link, a credit line and OK. Shown modally by the Help menu's About command.
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QUrl;

class TAboutDlg : public QDialog {
public:
    static constexpr const char* kCaption = "About";
    static constexpr const char* kVersion = "1.0.0.0";
    static constexpr const char* kBuild = "100715";
    static constexpr const char* kAddress = "https://ostrel.example.org/";

    explicit TAboutDlg(QWidget* owner = nullptr);

    // Opens the link's address; by default in the desktop's web browser. Returns the previous
    // opener; tests record the address instead.
    using LinkOpener = std::function<void(const QUrl&)>;
    static LinkOpener SetLinkOpener(LinkOpener opener);

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductIcon = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* NoticeLabel1 = nullptr;
    QLabel* NoticeLabel2 = nullptr;
    QLabel* AddressLink = nullptr;
    QLabel* CreditLabel = nullptr;
    QPushButton* OKButton = nullptr;
};
