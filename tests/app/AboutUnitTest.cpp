// The About box: shown modally through the prompt runner by Help, About; it shows the version
// of the server's start banner and no web address.
#include "app/AboutUnit.h"
#include "common/FileUtils.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/LogViewerRecorder.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <regex>

namespace {

using apptest::FormTest;

class AboutUnitTest : public FormTest {
protected:
    AboutUnitTest() { PutServerFile(servertest::ServerXml{}); }
};

TEST_F(AboutUnitTest, HelpAboutShowsTheBoxModallyAndOkAnswersOne) {
    TMainForm& f = MakeForm();
    f.About1->trigger(); // no box made: nothing
    EXPECT_EQ(prompts.boxes.size(), 0u);

    auto* about = new TAboutDlg(&f); // as the program's main makes it
    f.AboutDlg = about;
    std::vector<QDialog*> shown;
    int result = -1;
    prompts.onDialog = [&](QDialog& dialog) {
        shown.push_back(&dialog);
        QTimer::singleShot(0, about->OKButton, [about] {
            EXPECT_TRUE(about->isVisible());
            EXPECT_TRUE(about->isModal());
            apptest::SaveScreenshot(*about, "about");
            about->OKButton->click();
        });
        result = dialog.exec();
        return result;
    };
    f.About1->trigger();
    ASSERT_EQ(shown, std::vector<QDialog*>{about});
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(about->isVisible());

    EXPECT_EQ(about->windowTitle(), "About");
    const QString title = about->TitleLabel->text();
    EXPECT_TRUE(title.contains("Jex Ostrel Server") && title.contains("100715")) << title.toStdString();
    EXPECT_EQ(about->minimumSize(), about->maximumSize()); // a fixed frame
}

// One version: the one the build defines, in the box as in the server's start banner. No
// address: the project has none, and the box invents none.
TEST_F(AboutUnitTest, TheBoxShowsTheBannersVersionAndNoAddress) {
    testsupport::LogViewerRecorder log;
    TMainForm& f = MakeForm();
    f.BtnStartServer->click();
    Tick();
    ASSERT_NE(f.server, nullptr);
    const std::string banner = "Starting Ostrel Server. Version: ";
    std::string version;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (const auto& line : log.Lines())
            if (line.logName == "IOServerLog" && line.text.rfind(banner, 0) == 0) version = line.text.substr(banner.size());
        return !version.empty();
    }));
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
    EXPECT_EQ(version, GetAppVersion());

    TAboutDlg about;
    EXPECT_EQ(about.TitleLabel->text().toStdString(), "Jex Ostrel Server  Version " + version + "  (Build 100715)");
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        for (const char* address : {"://", "www.", "href", ".org", ".com", "@"})
            EXPECT_EQ(text.find(address), std::string::npos) << label->objectName().toStdString() << ": " << text;
    }
}

} // namespace
