#include <QCoreApplication>

#include <gtest/gtest.h>

// The program runs under a QCoreApplication, which also sets the C locale from
// the environment; the platform tests run the same way.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
