#include "TestEnv.h"
#include "core/Runtime.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

// The base's tests: a plain QCoreApplication, as in the headless driver. No platform plugin, no display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::usePrivateEnvironment();
    int qargc = 1;
    QCoreApplication app(qargc, argv);
    platform::initMainQueue();
    // A fault that reaches the top of a worker or a hand-off fails the running test.
    core::setFaultReporter([](const core::ProgramFault& fault, const QString& message) {
        ADD_FAILURE() << "unexpected program fault: " << fault.type.toStdString() << ": "
                      << fault.message.toStdString() << " " << message.toStdString();
    });
    return RUN_ALL_TESTS();
}
