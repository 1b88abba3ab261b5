#include "IdHTTP.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The workers' synchronous calls need the GUI thread's application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InitHttpLayer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
