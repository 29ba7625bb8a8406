#include "app/QtGuiLoop.h"
#include "tests/platform/GuiLoopContract.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace guiloopcontract {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, GuiLoopContract, ::testing::Types<QtGuiLoop>);
} // namespace guiloopcontract

namespace {

// Qt's own event loop serves the loop's timers and posted work on real time, with no
// ProcessMessages call from anyone.
TEST(QtGuiLoopReal, QtEventLoopServesTimersAndPostedWork) {
    QtGuiLoop loop;
    auto timer = loop.CreateTimer();
    int ticks = 0;
    bool posted = false;
    timer->SetOnTimer([&] {
        if (++ticks == 3) loop.Post([&] { posted = true; });
    });
    timer->SetInterval(5);
    timer->SetEnabled(true);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(10000);
    auto watcher = loop.CreateTimer();
    watcher->SetOnTimer([&] {
        if (posted) QCoreApplication::exit(0);
    });
    watcher->SetInterval(1);
    watcher->SetEnabled(true);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(posted);
}

} // namespace
