#include "core/Runtime.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace core {

namespace {

std::mutex g_mutex; // guards the two overrides below
platform::Item g_resourcesOverride;
FaultReporter g_reporter;
std::atomic<bool> g_quitting { false };

void writeToStderr(const ProgramFault& fault, const QString& message)
{
    QString text = message;
    if (!text.isEmpty()) text += QStringLiteral(": ");
    text += fault.type;
    if (!fault.message.isEmpty()) text += QStringLiteral(": ") + fault.message;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

QString appNameFromExecutable(const QString& fileName)
{
    QString name = fileName;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    QString out;
    out.reserve(name.size());
    bool wordStart = true;
    for (const QChar c : name) {
        if (c == QLatin1Char(' ')) {
            out += c;
            wordStart = true;
            continue;
        }
        out += wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

QString appName()
{
    static const QString name
        = appNameFromExecutable(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    return name;
}

platform::Item resourcesFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_resourcesOverride.isNull()) return g_resourcesOverride;
    }
    const platform::Item exe = platform::Item::fromUserPath(QCoreApplication::applicationFilePath());
    return exe.parent().parent().child(QStringLiteral("Resources"));
}

void setResourcesFolder(const platform::Item& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resourcesOverride = folder;
}

platform::Item multilingualFolder()
{
    return resourcesFolder().child(QStringLiteral("Multilingual"));
}

bool quitting()
{
    return g_quitting.load();
}

bool beginQuit()
{
    return !g_quitting.exchange(true);
}

void reportFault(const ProgramFault& fault, const QString& message)
{
    FaultReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(fault, message);
    else
        writeToStderr(fault, message);
}

FaultReporter setFaultReporter(FaultReporter reporter)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_reporter, std::move(reporter));
}

} // namespace core
