/*
 * Starts the widget tests: a full QApplication with the main queue ready, inside the private
 * environment.
 */
#include "TestEnv.h"
#include "platform/MainQueue.h"
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::usePrivateEnvironment();
    int qargc = 1;
    QApplication app(qargc, argv);
    platform::initMainQueue();
    return RUN_ALL_TESTS();
}
