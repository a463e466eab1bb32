#include "desktop/Desktop.h"
#include "platform/MainQueue.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>

#include <mutex>

namespace desktop {

namespace {

std::mutex g_mutex;
std::function<bool()> g_shiftTest; // guarded by g_mutex
std::function<void(const DesktopCall&)> g_recorder; // guarded by g_mutex

std::function<void(const DesktopCall&)> recorder()
{
    std::lock_guard lock(g_mutex);
    return g_recorder;
}

// A recorder hears a call on the thread where the real action would happen, so tests see the same
// order and threading as the program.
void record(const std::function<void(const DesktopCall&)>& rec, const DesktopCall& call)
{
    if (platform::onMainThread())
        rec(call);
    else
        platform::postToMain([rec, call] { rec(call); });
}

void runOnMain(std::function<void()> fn)
{
    if (platform::onMainThread())
        fn();
    else
        platform::postToMain(std::move(fn));
}

void openParentFolders(const QStringList& paths)
{
    QStringList folders;
    for (const QString& p : paths) {
        const platform::Item parent = platform::Item(p).parent();
        const QString folder = parent.isNull() ? p : parent.path();
        if (!folders.contains(folder)) folders << folder;
        if (folders.size() == 3) break;
    }
    for (const QString& f : folders)
        QDesktopServices::openUrl(QUrl::fromLocalFile(f));
}

// Asked before touching the bus at all: without an address libdbus would try to autolaunch a bus of its
// own, and Qt starts its D-Bus thread just to find out that nothing is there.
bool sessionBusAdvertised()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && platform::Item(runtime + QStringLiteral("/bus")).exists();
}

void showOnMain(const QStringList& paths)
{
    if (!sessionBusAdvertised()) {
        openParentFolders(paths);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolders(paths);
        return;
    }
    QStringList uris;
    for (const QString& p : paths)
        uris << QString::fromUtf8(QUrl::fromLocalFile(p).toEncoded());
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    msg << uris << QString();
    // Asynchronous: a file manager that has to start first must not freeze the windows meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 10000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, paths] {
        if (watcher->isError()) openParentFolders(paths);
        watcher->deleteLater();
    });
}

} // namespace

bool shiftHeld()
{
    std::function<bool()> test;
    {
        std::lock_guard lock(g_mutex);
        test = g_shiftTest;
    }
    if (test) return test();
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void setShiftHeldTest(std::function<bool()> test)
{
    std::lock_guard lock(g_mutex);
    g_shiftTest = std::move(test);
}

void beep()
{
    if (auto rec = recorder()) {
        record(rec, { QStringLiteral("beep"), {} });
        return;
    }
    runOnMain([] { QApplication::beep(); });
}

void showFiles(const platform::ItemList& items)
{
    QStringList paths;
    for (const platform::Item& i : items)
        if (!i.isNull()) paths << i.path();
    if (paths.isEmpty()) return;
    if (auto rec = recorder()) {
        record(rec, { QStringLiteral("show"), paths });
        return;
    }
    runOnMain([paths] { showOnMain(paths); });
}

bool openFile(const QString& path)
{
    const platform::Item item = platform::Item::fromUserPath(path);
    if (item.isNull()) return false;
    if (auto rec = recorder()) {
        record(rec, { QStringLiteral("open"), { item.path() } });
        return true;
    }
    const QUrl url = QUrl::fromLocalFile(item.path());
    if (platform::onMainThread()) return QDesktopServices::openUrl(url);
    platform::postToMain([url] { QDesktopServices::openUrl(url); });
    return true;
}

namespace {

bool openAddress(const QUrl& url, bool mailto)
{
    // Addresses come from language files, server replies and web pages: nothing but the web (and, for a
    // link in a page, mail) may be opened from them: no file:, no custom handlers.
    const QString scheme = url.scheme().toLower();
    const bool web
        = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = mailto && scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (!url.isValid() || (!web && !mail)) return false;
    if (auto rec = recorder()) {
        record(rec, { QStringLiteral("url"), { url.toString(QUrl::FullyEncoded) } });
        return true;
    }
    if (platform::onMainThread()) return QDesktopServices::openUrl(url);
    platform::postToMain([url] { QDesktopServices::openUrl(url); });
    return true;
}

} // namespace

bool openUrl(const QUrl& url)
{
    return openAddress(url, false);
}

bool openLink(const QUrl& url)
{
    return openAddress(url, true);
}

void setDesktopRecorder(std::function<void(const DesktopCall&)> rec)
{
    std::lock_guard lock(g_mutex);
    g_recorder = std::move(rec);
}

bool darkAppearance()
{
    const QPalette pal = QGuiApplication::palette();
    return pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
}

} // namespace desktop
