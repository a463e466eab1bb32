/*
 * Builds Items from typed paths, file URLs or absolute paths, each passed through the constructor,
 * which cleans the path so that name, parent and child can work by slicing at the last slash. The
 * queries stat the path afresh on every call and answer false or -1 for a null Item or when the
 * call fails. exists and isSymLink look at a link itself; the others follow it.
 */
#include "platform/Item.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// QDir::cleanPath keeps a leading "/.." ("/a/../.." gives "/.."), but above the root is the root.
QString cleanAbsolute(const QString& path)
{
    QString p = QDir::cleanPath(path);
    // Each pass drops one leading "/..", so "/../../a" becomes "/../a" and then "/a"; a bare "/.."
    // becomes empty and is set to "/" below.
    while (p == QLatin1String("/..") || p.startsWith(QLatin1String("/../")))
        p.remove(0, 3);
    if (p.isEmpty()) p = QStringLiteral("/");
    return p;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool lstatOf(const QString& path, struct stat* st)
{
    return ::lstat(native(path).constData(), st) == 0;
}
bool statOf(const QString& path, struct stat* st)
{
    return ::stat(native(path).constData(), st) == 0;
}

} // namespace

Item Item::fromUserPath(const QString& path, const QString& baseDir)
{
    if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) return fromUrl(QUrl(path));
    QString p = path;
    if (p.isEmpty()) return Item();
    // A relative path is joined to the base and then cleaned by the constructor: "../b" with base
    // "/home/a" gives "/home/b".
    if (!p.startsWith(QLatin1Char('/'))) {
        const QString base = baseDir.isEmpty() ? QDir::currentPath() : baseDir;
        p = base + QLatin1Char('/') + p;
    }
    return Item(p);
}

Item Item::fromUrl(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile()) return Item();
    // A file on another host is nothing we can open; "localhost" is this machine, and Qt would keep it as
    // the start of a network path.
    QUrl local = url;
    if (local.host() == QLatin1String("localhost"))
        local.setHost(QString());
    else if (!local.host().isEmpty())
        return Item();
    const QString p = local.toLocalFile();
    // Anything but an absolute result is refused, because the constructor trusts its input to be
    // absolute.
    return p.startsWith(QLatin1Char('/')) ? Item(p) : Item();
}

Item::Item(const QString& absolutePath)
    : m_path(absolutePath.isEmpty() ? QString() : cleanAbsolute(absolutePath))
{
}

QString Item::name() const
{
    if (isNull() || m_path == QLatin1String("/")) return QString();
    return m_path.mid(m_path.lastIndexOf(QLatin1Char('/')) + 1);
}

Item Item::parent() const
{
    if (isNull() || m_path == QLatin1String("/")) return Item();
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    // When the only slash is at index 0, as in "/a", the parent is the root.
    return Item(slash <= 0 ? QStringLiteral("/") : m_path.left(slash));
}

Item Item::child(const QString& name) const
{
    if (isNull()) return Item();
    // name is appended unchecked; a name holding "/" or ".." is resolved by the constructor's
    // cleaning.
    return Item(m_path + QLatin1Char('/') + name);
}

bool Item::exists() const
{
    struct stat st;
    return !isNull() && lstatOf(m_path, &st);
}

bool Item::isSymLink() const
{
    struct stat st;
    return !isNull() && lstatOf(m_path, &st) && S_ISLNK(st.st_mode);
}

bool Item::isFile() const
{
    struct stat st;
    return !isNull() && statOf(m_path, &st) && S_ISREG(st.st_mode);
}

bool Item::isFolder() const
{
    struct stat st;
    return !isNull() && statOf(m_path, &st) && S_ISDIR(st.st_mode);
}

bool Item::isReadable() const
{
    // access() alone says yes to /dev/zero and to FIFOs, where reading would never end or block.
    struct stat st;
    if (isNull() || !statOf(m_path, &st)) return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    return ::access(native(m_path).constData(), R_OK) == 0;
}

qint64 Item::size() const
{
    struct stat st;
    // Only a regular file has a size here; a folder or a device answers -1, just like a failed
    // stat.
    if (isNull() || !statOf(m_path, &st) || !S_ISREG(st.st_mode)) return -1;
    return qint64(st.st_size);
}

} // namespace platform
