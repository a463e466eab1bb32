// Free names for new items, size texts, folder deletion and the archive rules of the application object.
// The name functions run on worker threads as well: they keep no state of their own (a memo is the
// caller's) and only look at the file system.
#include "core/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "core/StringUtils.h"
#include "core/claPreferences.h"
#include <QFile>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Whether an item of this name could exist directly inside a folder. Item::child cleans its path, so
// "..", "." or "a/b" would silently name some other item.
bool isFormableName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return false;
    return QFile::encodeName(name).size() <= NAME_MAX;
}

// "Held" means lstat succeeds, so a dangling link keeps its name. A name that no item can carry counts
// as free: the caller's exclusive creation then fails and reports it, which is better than counting on
// forever.
bool folderHolds(const Item& folder, const QString& name)
{
    // A NUL in the folder's path would cut the path short, and some other item would answer for it.
    if (folder.isNull() || folder.path().contains(QChar(0)) || !isFormableName(name)) return false;
    return folder.child(name).exists();
}

// The same for a folder held open: the name is looked up in that very folder, and a link counts as the
// link it is.
bool folderHoldsAt(int folderFd, const QString& name)
{
    if (folderFd < 0 || !isFormableName(name)) return false;
    struct stat st;
    return ::fstatat(folderFd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The counting both name rules share: first is counted on with AddOneToFileName, and rest (an extension,
// or nothing) is put behind every try, until held says the name is free. With a memo the counting goes on
// after the name the last search of the same key answered. Empty when stopped or after MaxFreeNameTries.
QString countOn(const QString& first, const QString& rest, const QString& memoKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    QString* last = nullptr;
    QString candidate = first;
    if (search.memo) {
        last = &search.memo->Last[memoKey];
        if (!last->isEmpty()) candidate = KavelinApp::AddOneToFileName(*last);
    }
    for (qint64 tries = 0;; ++tries) {
        if (tries >= KavelinApp::MaxFreeNameTries) return {};
        if (search.stop && search.stop->load()) return {};
        if (search.memo) ++search.memo->Lookups;
        if (!held(candidate + rest)) break;
        candidate = KavelinApp::AddOneToFileName(candidate);
    }
    if (last) *last = candidate;
    return candidate + rest;
}

// Counting before the first dot keeps double extensions whole: "movie 1.tar.gz".
QString countFileName(const QString& name, const QString& folderKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString rest = dot < 0 ? QString() : name.mid(dot);
    return countOn(base, rest, folderKey + QChar(0) + QLatin1Char('f') + name, held, search);
}

QString countFolderName(const QString& name, const QString& folderKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    return countOn(name, QString(), folderKey + QChar(0) + QLatin1Char('d') + name, held, search);
}

// Deletes the folder "name" relative to parentFd. Everything below it is reached through directory
// descriptors opened with O_NOFOLLOW, so a link is removed as a link and a folder swapped for a link
// while we work is never entered.
qint64 deleteFolderAt(int parentFd, const char* name, bool continueOnError)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }

    // Everything is listed before anything is deleted: deleting while reading the folder could make
    // readdir skip entries.
    std::vector<QByteArray> files;
    std::vector<QByteArray> folders;
    qint64 firstError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            firstError = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        const bool isFolder
            = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        (isFolder ? folders : files).emplace_back(entry->d_name);
    }

    auto fail = [&](qint64 error) {
        if (!firstError) firstError = error;
        return !continueOnError;
    };
    bool stop = firstError && !continueOnError;
    for (const QByteArray& file : files) {
        if (stop) break;
        // Something else removing the item first is no failure: it is gone either way.
        if (::unlinkat(fd, file.constData(), 0) != 0 && errno != ENOENT) stop = fail(errno);
    }
    for (const QByteArray& folder : folders) {
        if (stop) break;
        if (const qint64 error = deleteFolderAt(fd, folder.constData(), continueOnError)) stop = fail(error);
    }
    ::closedir(dir);

    if (firstError) return firstError;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    return 0;
}

} // namespace

QString FormatByteNumber(double value, const QLocale& locale)
{
    // Beyond this the tenths no longer fit a 64-bit count; no byte count gets there.
    if (!std::isfinite(value) || std::fabs(value) >= 1e17) return locale.toString(value, 'f', 0);
    // Round once, then decide from the rounded tenths, so 1023.96 becomes "1,024" and not "1,024.0".
    const qint64 tenths = std::llround(value * 10.0);
    if (tenths % 10 == 0) return locale.toString(qlonglong(tenths / 10));
    return locale.toString(double(tenths) / 10.0, 'f', 1);
}

QString KavelinApp::AddOneToFileName(const QString& name)
{
    const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) {
        // Only plain digits count: "1.5" or "-3" in a name is part of the name, not a counter. Eighteen
        // digits still leave room for the increment in 64 bits.
        const QStringView word = QStringView(name).mid(blank + 1);
        if (word.size() <= 18 && StringUtils::IsAsciiDigits(word))
            return name.left(blank + 1) + QString::number(word.toLongLong() + 1);
    }
    return name + QStringLiteral(" 1");
}

QString KavelinApp::GetUniqueFileName(
    const QString& name, const Item& folder, const FreeNameSearch& search) const
{
    return countFileName(
        name, folder.path(), [&](const QString& n) { return folderHolds(folder, n); }, search);
}

QString KavelinApp::GetUniqueFolderName(
    const QString& name, const Item& folder, const FreeNameSearch& search) const
{
    return countFolderName(
        name, folder.path(), [&](const QString& n) { return folderHolds(folder, n); }, search);
}

QString KavelinApp::UniqueFileNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search)
{
    return countFileName(
        name, folderKey, [&](const QString& n) { return folderHoldsAt(folderFd, n); }, search);
}

QString KavelinApp::UniqueFolderNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search)
{
    return countFolderName(
        name, folderKey, [&](const QString& n) { return folderHoldsAt(folderFd, n); }, search);
}

QString KavelinApp::GetNotUsedName(const QString& name, const Item& folder, const QString& extension) const
{
    QString base = name;
    QString ownExtension;
    const qint64 dot = StringUtils::InStrReverse(-1, name, QStringLiteral("."));
    if (dot > 0) {
        base = name.left(dot - 1);
        ownExtension = name.mid(dot);
    }
    // A name that had no extension of its own never gets one, whatever the caller asks for.
    const QString suffix = ownExtension.isEmpty()
        ? QString()
        : QLatin1Char('.') + (extension.isEmpty() ? ownExtension : extension);
    for (qint64 n = 0;; ++n) {
        const QString candidate
            = n == 0 ? base + suffix : base + QLatin1Char(' ') + QString::number(n) + suffix;
        if (!folderHolds(folder, candidate)) return candidate;
    }
}

QString KavelinApp::FormatByteString(qint64 bytes) const
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = KiB * 1024;
    constexpr qint64 GiB = MiB * 1024;
    const double value = double(bytes);
    if (bytes >= GiB)
        return Multilingual::GetString(
            QStringLiteral("AppGB"), FormatByteNumber(value / 1024.0 / 1024.0 / 1024.0, QLocale::system()));
    if (bytes >= MiB)
        return Multilingual::GetString(
            QStringLiteral("AppMB"), FormatByteNumber(value / 1024.0 / 1024.0, QLocale::system()));
    if (bytes > KiB)
        return Multilingual::GetString(
            QStringLiteral("AppKB"), FormatByteNumber(value / 1024.0, QLocale::system()));
    return Multilingual::GetString(QStringLiteral("AppBytes"), QLocale::system().toString(bytes));
}

qint64 KavelinApp::DeleteFolder(const Item& folder, bool continueOnError) const
{
    if (folder.isNull()) return 0;
    const QByteArray path = QFile::encodeName(folder.path());
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return 0;
    // A link in the folder's place is not our folder: deleting through it would empty whatever it points
    // to. Neither it nor its target is touched, and there is nothing of ours left to fail on.
    if (!S_ISDIR(st.st_mode)) return 0;
    return deleteFolderAt(AT_FDCWD, path.constData(), continueOnError);
}

bool KavelinApp::InternalDecodeArchive() const
{
    const qint64 archives = Preferences ? Preferences->Archives : 0;
    return archives == 1 || archives == 2;
}

bool KavelinApp::LaunchArchiv(const Item& file) const
{
    // Without preferences nothing was asked for, and leaving archives alone is what can do no harm.
    return LaunchArchiv(file, Preferences ? Preferences->Archives : 0);
}

bool KavelinApp::LaunchArchiv(const Item& file, qint64 archives)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    if (extension == QLatin1String("zip")) return archives == 3;
    if (extension == QLatin1String("rar") || extension == QLatin1String("bzip"))
        return archives == 2 || archives == 3;
    return false;
}
