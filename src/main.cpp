#include "app/App.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "desktop/HtmlView.h"
#include "desktop/SingleInstance.h"
#include "online/OnlineSetup.h"
#include "platform/Signals.h"
#include "ui/AppSetup.h"
#include <QDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    // A file size limit (ulimit -f) would otherwise kill the program in the middle of a write, leaving its
    // files as they are; ignored, the write fails with EFBIG and the task ends as for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);

    // There are no options: every argument is a file. Qt sees only the program name, so it cannot take
    // a file called "-style" for one of its own options.
    const QString launchDir = QDir::currentPath();
    std::vector<QString> args;
    bool first = true;
    for (int i = 1; i < argc; ++i) {
        if (first && std::strcmp(argv[i], "--") == 0) {
            first = false;
            continue;
        }
        first = false;
        args.push_back(QString::fromLocal8Bit(argv[i]));
    }
    QStringList files;
    for (const QString& a : args)
        files.append(platform::Item::fromUserPath(a, launchDir).path());

    desktop::prepareHtmlView();
    int qargc = 1;
    char* qargv[] = { argv[0], nullptr };
    app::KavelinApp app(qargc, qargv);

    desktop::SingleInstance instance(core::appName() + QStringLiteral(".socket"));
    if (instance.sendToRunning(files)) return 0;
    instance.listen();
    // A launch while this one quits waits for it to end and then runs as the first instance itself.
    QObject::connect(&app, &app::KavelinApp::quitStarted, &instance, &desktop::SingleInstance::stopListening);
    QObject::connect(&instance, &desktop::SingleInstance::filesReceived, &app, [](const QStringList& paths) {
        if (app::kavelinApp().isQuitting()) return;
        if (paths.isEmpty()) {
            app::kavelinApp().onNewDocument();
            if (app::kavelinApp().appWindows() && app::kavelinApp().started())
                app::kavelinApp().appWindows()->showMainWindow();
            return;
        }
        for (const QString& p : paths)
            app::kavelinApp().onOpenDocument(platform::Item::fromUserPath(p));
    });

    platform::SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &platform::SignalWatcher::quitRequested, &app,
        [] { app::kavelinApp().requestQuit(false); });

    ui::doInstallUserInterface();
    online::installOnlineServices();

    // Files given at launch arrive as opened documents before the start-up runs.
    if (files.isEmpty())
        app.onNewDocument();
    else
        for (const QString& f : files)
            app.onOpenDocument(platform::Item(f));
    QTimer::singleShot(0, &app, [&app] { app.onOpen(); });
    const int code = app.exec();
    if (core::WorkerThread::runningCount() > 0) {
        // A worker still busy after the quit's bound (a file system that hangs) would run on into an
        // application that is gone: the run ends here, its preferences saved and its folder removed.
        app.onClose();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
