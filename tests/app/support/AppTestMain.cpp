// main() of the application's test programs: a QApplication on the offscreen platform (unless
// the test run chose another) with the Qt GUI loop installed, then every test.
#include "app/QtGuiLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QtGuiLoop loop;
    platform::GuiLoopScope scope(loop);
    return RUN_ALL_TESTS();
}
