// Test main of widget tests: a QApplication on the offscreen platform, set up as the
// program sets it up, and the regional settings pinned to Brazilian Portuguese.

#include "Regional.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    prjtray::Regional::setCurrent(QLocale(QStringLiteral("pt_BR")));
    return RUN_ALL_TESTS();
}
