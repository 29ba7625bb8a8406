// The About box: shown modally through the prompt runner by Help, About; its link reaches the
// link opener and nothing else.
#include "app/AboutUnit.h"
#include "tests/app/support/AppTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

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
    EXPECT_TRUE(title.contains("Jex Ostrel Server") && title.contains("1.0.0.0") && title.contains("100715"))
        << title.toStdString();
    EXPECT_EQ(about->minimumSize(), about->maximumSize()); // a fixed frame
    EXPECT_EQ(about->AddressLink->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutUnitTest, TheLinkOpensItsAddressThroughTheOpener) {
    std::vector<QUrl> opened;
    const TAboutDlg::LinkOpener previous = TAboutDlg::SetLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    {
        TAboutDlg about;
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        const QRect text = about.AddressLink->contentsRect();
        QTest::mouseClick(about.AddressLink, Qt::LeftButton, {}, QPoint(text.left() + 8, text.center().y()));
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl(TAboutDlg::kAddress)});
        EXPECT_TRUE(about.isVisible()); // the box stays open
        EXPECT_EQ(about.result(), 0);

        // Elsewhere on the box: nothing opens.
        QTest::mouseClick(about.TitleLabel, Qt::LeftButton);
        EXPECT_EQ(opened.size(), 1u);
    }
    TAboutDlg::SetLinkOpener(previous);
}

} // namespace
