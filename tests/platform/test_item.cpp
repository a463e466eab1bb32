/*
 * Checks that platform::Item turns user input and URLs into a single absolute path, and that it
 * reports the kind of real filesystem entries correctly. Most tests are table-driven and use
 * SCOPED_TRACE, so a failure names the row that broke. Path tests build the expected name and
 * parent from the same row. The kind test builds each entry type inside a fresh folder made by
 * testsupport, then compares each query against a row of expected values.
 */
#include "TestEnv.h"
#include "platform/Item.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::Item;

namespace {

// One row for fromUserPath: input and base go in; the rest describe the expected item. The row's
// own comments say what a null path or a null parent means.
struct CleanCase {
    const char* input;
    const char* base;
    const char* path; // nullptr: no item
    const char* name;
    const char* parent; // nullptr: no parent
};

// Trailing slashes, doubled slashes, "." and ".." collapse, and ".." above the root stays at the
// root, so "/../../x" gives "/x". Relative input joins the base, so "../y" against "/base/sub"
// gives "/base/y". File URLs are percent-decoded, so "%20" becomes a space. The host must be empty
// or localhost in any letter case; any other host, or empty input even with a base, gives a null
// item. The root has an empty name and no parent.
const CleanCase kCleanCases[] = {
    { "/a/b/", "", "/a/b", "b", "/a" },
    { "/a//b/./c/..", "", "/a/b", "b", "/a" },
    { "/a", "", "/a", "a", "/" },
    { "/", "", "/", "", nullptr },
    { "//", "", "/", "", nullptr },
    { "/..", "", "/", "", nullptr },
    { "/../../x", "", "/x", "x", "/" },
    { "x/y/", "/base", "/base/x/y", "y", "/base/x" },
    { "../y", "/base/sub", "/base/y", "y", "/base" },
    { "./.hidden", "/base", "/base/.hidden", ".hidden", "/base" },
    { "file:///tmp/a%20b/c%C3%A4.001", "", "/tmp/a b/c\xC3\xA4.001", "c\xC3\xA4.001", "/tmp/a b" },
    { "file://localhost/tmp/x/", "", "/tmp/x", "x", "/tmp" },
    { "FILE:///tmp/x", "", "/tmp/x", "x", "/tmp" },
    { "file://elsewhere/tmp/x", "", nullptr, "", nullptr },
    { "file://localhost/tmp/a.001", "", "/tmp/a.001", "a.001", "/tmp" },
    { "file://LOCALHOST/tmp/a%0Ab", "", "/tmp/a\nb", "a\nb", "/tmp" },
    { "", "/base", nullptr, "", nullptr },
};

TEST(Item, UserPathsBecomeOneCleanAbsolutePath)
{
    for (const CleanCase& c : kCleanCases) {
        SCOPED_TRACE(c.input);
        const platform::Item item
            = platform::Item::fromUserPath(QString::fromUtf8(c.input), QString::fromUtf8(c.base));
        // A null item has no meaningful name or parent, so only isNull is checked for such rows.
        if (!c.path) {
            EXPECT_TRUE(item.isNull());
            continue;
        }
        EXPECT_EQ(item.path(), QString::fromUtf8(c.path));
        EXPECT_EQ(item.name(), QString::fromUtf8(c.name));
        if (c.parent)
            EXPECT_EQ(item.parent().path(), QString::fromUtf8(c.parent));
        else
            EXPECT_TRUE(item.parent().isNull());
    }
}

// Only file-scheme URLs for this machine (empty or localhost host) with an absolute path give an
// item. A remote host, another scheme, an opaque relative "file:a.001" and an empty QUrl all give
// null.
TEST(Item, UrlsNameOnlyFilesOfThisMachine)
{
    const struct {
        QUrl url;
        const char* path; // nullptr: no item
    } cases[] = {
        { QUrl::fromLocalFile(QStringLiteral("/tmp/b b.txt")), "/tmp/b b.txt" },
        { QUrl(QStringLiteral("file://localhost/tmp/a.001")), "/tmp/a.001" },
        { QUrl(QStringLiteral("file:///tmp/%E5%90%8D/x")), "/tmp/\xE5\x90\x8D/x" },
        { QUrl(QStringLiteral("file://fileserver/share/a.001")), nullptr },
        { QUrl(QStringLiteral("https://example.invalid/a.001")), nullptr },
        { QUrl(QStringLiteral("file:a.001")), nullptr },
        { QUrl(), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        const platform::Item item = platform::Item::fromUrl(c.url);
        if (c.path)
            EXPECT_EQ(item.path(), QString::fromUtf8(c.path));
        else
            EXPECT_TRUE(item.isNull()) << item.path().toStdString();
    }
}

// The expected value depends on the process's current folder when the test runs; "x/../y.txt"
// collapses before it is joined.
TEST(Item, RelativePathWithoutBaseResolvesAgainstCurrentFolder)
{
    EXPECT_EQ(platform::Item::fromUserPath(QStringLiteral("x/../y.txt")).path(),
        QDir::currentPath() + QStringLiteral("/y.txt"));
}

// Joining must not double the slash, whether the parent is the root or is written with a trailing
// slash.
TEST(Item, ChildOfRootHasOneSlash)
{
    EXPECT_EQ(
        platform::Item(QStringLiteral("/")).child(QStringLiteral("etc")).path(), QStringLiteral("/etc"));
    EXPECT_EQ(
        platform::Item(QStringLiteral("/a/")).child(QStringLiteral("b")).path(), QStringLiteral("/a/b"));
}

TEST(Item, KindsAndReadabilityFollowLinksButExistenceDoesNot)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("kinds"));
    const QString file = testsupport::writeFile(dir + QStringLiteral("/file"), "abc");
    QDir(dir).mkdir(QStringLiteral("folder"));
    // Relative link targets resolve against the link's own folder, so "file" points at dir/file.
    // EXPECT rather than ASSERT lets the remaining setup run after a failed link.
    auto link = [&](const char* target, const char* name) {
        const QString p = dir + QLatin1Char('/') + QLatin1String(name);
        EXPECT_EQ(::symlink(target, QFile::encodeName(p).constData()), 0);
    };
    link("file", "linkToFile");
    link("folder", "linkToFolder");
    link("nowhere", "dangling");
    link("/dev/null", "linkToDevice");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0644), 0);

    // Binding a Unix socket creates a socket entry at that path, and the entry stays after the
    // descriptor is closed.
    const QByteArray socketPath = QFile::encodeName(dir + QStringLiteral("/socket"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // addr was zero-initialised, so keeping the path strictly shorter than sun_path leaves a
    // terminating zero after the copied bytes.
    ASSERT_LT(size_t(socketPath.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, socketPath.constData(), socketPath.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    struct Case {
        QString path;
        bool exists, symLink, isFile, isFolder, readable;
        qint64 size;
    };
    // exists looks at the entry itself, so the dangling link counts as existing. isFile, isFolder,
    // readability and size follow links to their targets. Size is 3 for the "abc" file and its
    // link, and -1 for every entry that is not a regular file. FIFOs, sockets and devices are
    // expected to be neither files nor folders and not readable.
    const Case cases[] = {
        { file, true, false, true, false, true, 3 },
        { dir + QStringLiteral("/folder"), true, false, false, true, true, -1 },
        { dir + QStringLiteral("/linkToFile"), true, true, true, false, true, 3 },
        { dir + QStringLiteral("/linkToFolder"), true, true, false, true, true, -1 },
        { dir + QStringLiteral("/dangling"), true, true, false, false, false, -1 },
        { dir + QStringLiteral("/linkToDevice"), true, true, false, false, false, -1 },
        { dir + QStringLiteral("/fifo"), true, false, false, false, false, -1 },
        { dir + QStringLiteral("/socket"), true, false, false, false, false, -1 },
        { QStringLiteral("/dev/null"), true, false, false, false, false, -1 },
        { dir + QStringLiteral("/missing"), false, false, false, false, false, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const platform::Item item(c.path);
        EXPECT_EQ(item.exists(), c.exists);
        EXPECT_EQ(item.isSymLink(), c.symLink);
        EXPECT_EQ(item.isFile(), c.isFile);
        EXPECT_EQ(item.isFolder(), c.isFolder);
        EXPECT_EQ(item.isReadable(), c.readable);
        EXPECT_EQ(item.size(), c.size);
    }
}

} // namespace
