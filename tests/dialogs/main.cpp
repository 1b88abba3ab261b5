#include "IdHTTP.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// The dialogs need a widget application, the single-tile download the HTTP
// layer. Offscreen also when the build lists the tests outside CTest.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessellane"));
    InitHttpLayer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
