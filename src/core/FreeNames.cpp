#include "core/FreeNames.h"
#include "core/StringUtils.h"
#include <QFile>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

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
bool folderHolds(const platform::Item& folder, const QString& name)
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

// The counting both name rules share: first is counted on with addOneToFileName, and rest (an extension,
// or nothing) is put behind every try, until held says the name is free. With a memo the counting goes on
// after the name the last search of the same key answered. Empty when stopped or after MaxFreeNameTries.
QString countOn(const QString& first, const QString& rest, const QString& memoKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    QString* last = nullptr;
    QString candidate = first;
    if (search.memo) {
        last = &search.memo->last[memoKey];
        if (!last->isEmpty()) candidate = addOneToFileName(*last);
    }
    for (qint64 tries = 0;; ++tries) {
        if (tries >= MaxFreeNameTries) return {};
        if (search.stop && search.stop->load()) return {};
        if (search.memo) ++search.memo->lookups;
        if (!held(candidate + rest)) break;
        candidate = addOneToFileName(candidate);
    }
    if (last) *last = candidate;
    return candidate + rest;
}

// Counting before the first dot keeps double extensions whole: "movie 1.tar.gz".
QString countFileName(const QString& name, const QString& folderKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    const stringutils::DotSplit split = stringutils::splitAtFirstDot(name);
    return countOn(split.stem.toString(), split.rest.toString(),
        folderKey + QChar(0) + QLatin1Char('f') + name, held, search);
}

QString countFolderName(const QString& name, const QString& folderKey,
    const std::function<bool(const QString&)>& held, const FreeNameSearch& search)
{
    return countOn(name, QString(), folderKey + QChar(0) + QLatin1Char('d') + name, held, search);
}

} // namespace

QString addOneToFileName(const QString& name)
{
    const qsizetype blank = name.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) {
        // Only plain digits count: "1.5" or "-3" in a name is part of the name, not a counter. Eighteen
        // digits still leave room for the increment in 64 bits.
        const QStringView word = QStringView(name).mid(blank + 1);
        if (word.size() <= 18 && stringutils::isAsciiDigits(word))
            return name.left(blank + 1) + QString::number(word.toLongLong() + 1);
    }
    return name + QStringLiteral(" 1");
}

QString uniqueFileName(const QString& name, const platform::Item& folder, const FreeNameSearch& search)
{
    return countFileName(
        name, folder.path(), [&](const QString& n) { return folderHolds(folder, n); }, search);
}

QString uniqueFolderName(const QString& name, const platform::Item& folder, const FreeNameSearch& search)
{
    return countFolderName(
        name, folder.path(), [&](const QString& n) { return folderHolds(folder, n); }, search);
}

QString uniqueFileNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search)
{
    return countFileName(
        name, folderKey, [&](const QString& n) { return folderHoldsAt(folderFd, n); }, search);
}

QString uniqueFolderNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search)
{
    return countFolderName(
        name, folderKey, [&](const QString& n) { return folderHoldsAt(folderFd, n); }, search);
}

QString notUsedName(const QString& name, const platform::Item& folder, const QString& extension)
{
    QString base = name;
    QString ownExtension;
    const qint64 dot = stringutils::inStrReverse(-1, name, QStringLiteral("."));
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

} // namespace core
