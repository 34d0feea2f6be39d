// Test main: a Qt application object for the SQL plugins and the event loop, and the
// regional settings pinned to Brazilian Portuguese as the shops run them.

#include "Regional.h"

#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    prjtray::Regional::setCurrent(QLocale(QStringLiteral("pt_BR")));
    return RUN_ALL_TESTS();
}
