#include "TestEnv.h"
#include "app/App.h"
#include "desktop/HtmlView.h"
#include <gtest/gtest.h>

// The application object exists for the whole run, as in the program, but its start-up is not run:
// each test sets up what it needs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::usePrivateEnvironment();
    // Tests of the news window start the web engine, which needs its settings before the application. The
    // test binaries lie outside the program's tree: its engine module is named.
    desktop::prepareHtmlView({ QStringLiteral(KAVELIN_TREE "/lib/kavelin-htmlview.so") });
    int qargc = 1;
    app::KavelinApp app(qargc, argv);
    return RUN_ALL_TESTS();
}
