#include "core/Preferences.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

// A preferences file is a few hundred bytes; anything this large is not ours and is not read into memory.
constexpr qint64 MaxFileSize = 1024 * 1024;

// Reads the typed fields front to back; any read past the end marks the whole parse as failed, so the
// caller never has to check each field.
class FieldReader {
public:
    explicit FieldReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    bool ok() const { return m_ok; }
    qint64 remaining() const { return m_ok ? m_bytes.size() - m_pos : 0; }

    QByteArray rawText()
    {
        const QByteArray len = take(1);
        if (!m_ok) return {};
        return take(static_cast<quint8>(len.at(0)));
    }
    QString text() { return QString::fromUtf8(rawText()); }
    bool boolean()
    {
        const QByteArray b = take(1);
        return m_ok && b.at(0) != 0;
    }
    qint64 int32()
    {
        const QByteArray b = take(4);
        if (!m_ok) return 0;
        return qFromLittleEndian<qint32>(b.constData());
    }
    double float64()
    {
        const QByteArray b = take(8);
        if (!m_ok) return 0;
        const quint64 bits = qFromLittleEndian<quint64>(b.constData());
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    void fail() { m_ok = false; }

private:
    QByteArray take(qint64 n)
    {
        if (!m_ok || n > m_bytes.size() - m_pos) {
            m_ok = false;
            return {};
        }
        const QByteArray out = m_bytes.mid(m_pos, n);
        m_pos += n;
        return out;
    }

    const QByteArray& m_bytes;
    qint64 m_pos = 0;
    bool m_ok = true;
};

class FieldWriter {
public:
    void text(const QString& s)
    {
        QByteArray b = s.toUtf8();
        if (b.size() > 255) {
            // One length byte holds at most 255; back off to the start of the character that would be
            // split so the stored text stays valid UTF-8.
            qsizetype cut = 255;
            while (cut > 0 && (static_cast<quint8>(b.at(cut)) & 0xC0) == 0x80)
                --cut;
            b.truncate(cut);
        }
        m_bytes.append(static_cast<char>(b.size()));
        m_bytes.append(b);
    }
    void boolean(bool v) { m_bytes.append(v ? '\1' : '\0'); }
    void int32(qint64 v)
    {
        char b[4];
        qToLittleEndian<quint32>(static_cast<quint32>(static_cast<quint64>(v) & 0xFFFFFFFFu), b);
        m_bytes.append(b, 4);
    }
    void float64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        char b[8];
        qToLittleEndian<quint64>(bits, b);
        m_bytes.append(b, 8);
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The file's bytes when it is a regular file (a link to one is followed) of at most MaxFileSize bytes.
// Opened without waiting, so a FIFO or a device in its place can never hold up the start: anything but a
// regular file is refused like a damaged one.
bool readSettingsFile(const QString& path, QByteArray* bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxFileSize;
    if (ok) {
        // One byte beyond the limit: the file may grow while it is read.
        bytes->resize(MaxFileSize + 1);
        qsizetype done = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            done += n;
            if (done == bytes->size()) break;
        }
        bytes->truncate(done);
        ok = ok && done <= MaxFileSize;
    }
    ::close(fd);
    return ok;
}

} // namespace

QString Preferences::configFolder()
{
    return baseFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

Preferences::Preferences()
    : Preferences(configFolder() + QLatin1Char('/') + appName() + QStringLiteral(" Preferences"))
{
}

Preferences::Preferences(const QString& file)
    : preferencesVersion(currentVersionLine())
    , m_file(file)
{
}

QString Preferences::currentVersionLine()
{
    return QStringLiteral("Kavelin Preferences Version ") + QString::fromLatin1(version::Long);
}

void Preferences::load(bool reset)
{
    // Every way out that does not read the file leaves a fresh default object, so a damaged file can
    // never leave some fields read and others not.
    const Preferences defaults(m_file);

    if (reset) {
        *this = defaults;
        return;
    }

    QByteArray bytes;
    if (!readSettingsFile(m_file, &bytes)) {
        *this = defaults;
        return;
    }

    Preferences p(defaults);
    FieldReader r(bytes);
    if (r.text() != p.preferencesVersion || !r.ok()) {
        *this = defaults;
        return;
    }
    p.applicationStartCount = r.int32() + 1;
    p.language = r.text();
    p.autoQuit = r.boolean();
    p.archives = static_cast<core::ArchivesPreference>(r.int32());
    p.movePartsToTrash = r.boolean();
    p.showFilesAfter = r.boolean();
    p.searchForUpdates = r.boolean();
    p.lastNewsDate = r.float64();
    if (!std::isfinite(p.lastNewsDate)) r.fail();
    p.reserved1 = r.boolean();
    p.reserved2 = r.boolean();
    p.reserved3 = r.int32();
    p.soundEffects = r.boolean();
    const qint64 last = r.int32();
    // Each entry takes at least its length byte and the two sizes follow the list, which bounds the
    // count before anything is allocated for it.
    if (last < -1 || last + 1 > r.remaining() - 8) r.fail();
    for (qint64 i = 0; r.ok() && i <= last; ++i)
        p.reservedList.append(r.text());
    p.windowMenuWindowWidth = r.int32();
    p.windowMenuWindowHeight = r.int32();

    *this = r.ok() ? p : defaults;
}

bool Preferences::save()
{
    FieldWriter w;
    w.text(currentVersionLine());
    w.int32(applicationStartCount);
    w.text(language);
    w.boolean(autoQuit);
    w.int32(static_cast<qint64>(archives));
    w.boolean(movePartsToTrash);
    w.boolean(showFilesAfter);
    w.boolean(searchForUpdates);
    // A date that is not a number would make the next start throw the whole file away.
    w.float64(std::isfinite(lastNewsDate) ? lastNewsDate : DefaultNewsDate);
    w.boolean(reserved1);
    w.boolean(reserved2);
    w.int32(reserved3);
    w.boolean(soundEffects);
    w.int32(static_cast<qint64>(reservedList.size()) - 1);
    for (const QString& s : reservedList)
        w.text(s);
    w.int32(windowMenuWindowWidth);
    w.int32(windowMenuWindowHeight);

    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // Written beside the old file and renamed over it, so a full disk or a crash keeps the old one.
    QSaveFile f(m_file);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(w.bytes()) != w.bytes().size()) {
        f.cancelWriting();
        f.commit();
        return false;
    }
    return f.commit();
}

} // namespace core
