#include "desktop/Sound.h"
#include "platform/Item.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include <mutex>

namespace desktop {

namespace {

std::mutex g_mutex;
std::function<void(const QString&)> g_recorder; // guarded by g_mutex

// One effect per file for the whole run: a QSoundEffect stops when it is deleted, and loading the file
// again at every play would be wasted work. Main thread only.
QSoundEffect* effectFor(const QString& file)
{
    static QHash<QString, QPointer<QSoundEffect>> cache;
    QPointer<QSoundEffect>& effect = cache[file];
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(QUrl::fromLocalFile(file));
    }
    return effect;
}

} // namespace

std::shared_ptr<Sound> Sound::load(const QString& wavFile)
{
    // Checked first so that a FIFO given as a sound cannot block the open.
    const platform::Item item = platform::Item::fromUserPath(wavFile);
    if (!item.isFile() || !item.isReadable()) return nullptr;
    QFile f(item.path());
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray head = f.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return nullptr;
    return std::make_shared<Sound>(wavFile);
}

void Sound::play()
{
    std::function<void(const QString&)> rec;
    {
        std::lock_guard lock(g_mutex);
        rec = g_recorder;
    }
    const QString file = m_file;
    std::function<void()> fn;
    if (rec)
        fn = [rec, file] { rec(file); };
    else
        fn = [file] { effectFor(file)->play(); };
    if (platform::onMainThread())
        fn();
    else
        platform::postToMain(std::move(fn));
}

void setSoundRecorder(std::function<void(const QString& file)> recorder)
{
    std::lock_guard lock(g_mutex);
    g_recorder = std::move(recorder);
}

} // namespace desktop
