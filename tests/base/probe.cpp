// Links the whole base and uses a little of each library, so that ldd shows every Qt library the base
// pulls in.
#include "core/Multilingual.h"
#include "engine/Task.h"
#include "platform/Item.h"
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto task = std::make_shared<engine::Task>();
    return platform::Item(core::multilingual::getString(QStringLiteral("x"))).isNull() && task ? 0 : 1;
}
