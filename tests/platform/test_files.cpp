/*
 * Tests the platform file helpers: exclusive creation of files and folders, reading a whole file,
 * the replaceable writability test, and moving items into a freedesktop-style trash. The Trash
 * fixture gives each test its own root, points XDG_DATA_HOME at a data folder under it and
 * switches into an empty current folder, restoring both and lazily unmounting any tmpfs or bind
 * mounts in TearDown. readTrash checks that files/ and info/ pair up and that each info file has
 * the expected format, then answers each trash name's decoded original path. WaitingFile holds
 * content that has no final name yet, and its place method is what moveToTrashAs is handed to put
 * it into the trash.
 */
#include "TestEnv.h"
#include "platform/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Uses lstat, so a dangling link counts as present: the link itself is checked, never what it
// points to.
bool present(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A failure as a message of the test: the item it is about, and the system's reason.
template <class T> std::string why(const platform::Result<T>& result)
{
    // An ok result gives an empty string, so streaming it after a passing assertion adds nothing
    // to the output.
    if (result.ok()) return {};
    const platform::Error& e = result.error();
    const QString reason = QString::fromLocal8Bit(std::strerror(e.errnum));
    // For example, where "/w/f" with ENOENT gives "/w/f: " followed by strerror's text, and an
    // empty where gives the text alone.
    return (e.where.isEmpty() ? reason : e.where + QStringLiteral(": ") + reason).toStdString();
}

void makeLink(const QString& target, const QString& link)
{
    // The link stores target as written, and the target need not exist; the DanglingLink case
    // depends on that.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Each case puts something in the way of the name, then both kinds of exclusive creation must refuse it
// without touching what is there (or, for a link, what it points to).
TEST(Files, ExclusiveCreationRefusesEveryTakenName)
{
    enum Obstacle { RegularFile, Folder, DanglingLink, LinkToFile };
    for (Obstacle obstacle : { RegularFile, Folder, DanglingLink, LinkToFile }) {
        // The trace shows the obstacle as its number, 0 to 3 in declaration order, so a failure
        // names its case.
        SCOPED_TRACE(int(obstacle));
        // A fresh folder on each pass, so no obstacle is left over from the case before.
        const QString dir = testsupport::freshFolder(QStringLiteral("excl"));
        const QString name = dir + QStringLiteral("/out.001");
        const QString target = dir + QStringLiteral("/target");
        switch (obstacle) {
        case RegularFile:
            testsupport::writeFile(name, "keep");
            break;
        case Folder:
            QDir().mkpath(name);
            break;
        case DanglingLink:
            makeLink(target, name);
            break;
        case LinkToFile:
            testsupport::writeFile(target, "keep");
            makeLink(target, name);
            break;
        }

        // Even a dangling link must count as taken: the expected error is ErrorKind::System with
        // EEXIST, not a file created at the link's target.
        const platform::Result<int> file = platform::createFileExclusive(name);
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().kind, platform::ErrorKind::System);
        EXPECT_EQ(file.error().errnum, EEXIST);
        const platform::Status folder = platform::createFolderExclusive(name);
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error().errnum, EEXIST);

        // The Folder case has nothing further to check beyond the two refusals.
        if (obstacle == DanglingLink) {
            EXPECT_FALSE(present(target)) << "the link's target was created";
        } else if (obstacle == RegularFile) {
            EXPECT_EQ(testsupport::readFile(name), QByteArray("keep"));
        } else if (obstacle == LinkToFile) {
            EXPECT_EQ(testsupport::readFile(target), QByteArray("keep"));
        }
    }
}

TEST(Files, ExclusiveCreationMakesAFreeName)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("excl"));
    // The mode 0600 asked for here is compared with the permission bits from stat below.
    const platform::Result<int> created = platform::createFileExclusive(dir + QStringLiteral("/new"), 0600);
    ASSERT_TRUE(created.ok()) << why(created);
    const int fd = created.value();
    EXPECT_EQ(::write(fd, "x", 1), 1);
    // The close-on-exec flag must be set on the returned descriptor.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a launched file manager would inherit the file";
    ::close(fd);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/new")), QByteArray("x"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/new")).constData(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only permissions are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(platform::createFolderExclusive(dir + QStringLiteral("/sub")).ok());
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/sub")).isDir());
    // A missing parent is not created along the way: the call fails with ENOENT.
    const platform::Status missing = platform::createFolderExclusive(dir + QStringLiteral("/missing/sub"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().errnum, ENOENT);
}

TEST(Files, WholeFileIsReadOrTheSystemsReasonTold)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("whole"));
    // 200000 bytes followed by a marker, so a read that stops early loses "end" and fails the
    // comparison.
    const QByteArray content = QByteArray(200000, 'a') + QByteArray("end");
    // writeFile answers the path it wrote, which is passed straight on as the file to read.
    const platform::Result<QByteArray> read
        = platform::readWholeFile(testsupport::writeFile(dir + QStringLiteral("/f"), content));
    ASSERT_TRUE(read.ok()) << why(read);
    EXPECT_EQ(read.value(), content);

    const platform::Result<QByteArray> missing = platform::readWholeFile(dir + QStringLiteral("/missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, platform::ErrorKind::System);
    EXPECT_EQ(missing.error().errnum, ENOENT);
    const platform::Result<QByteArray> folder = platform::readWholeFile(dir);
    ASSERT_FALSE(folder.ok());
    // Reading a folder fails with EISDIR rather than returning empty content.
    EXPECT_EQ(folder.error().errnum, EISDIR);
}

// Every trash test gets its own data folder and runs from its own current folder, so that an item
// "trashed" into ./files by mistake is caught.
class Trash : public ::testing::Test {
protected:
    // The old XDG_DATA_HOME and current folder are saved first, because TearDown puts both back.
    void SetUp() override
    {
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldCwd = QDir::currentPath();
        m_root = testsupport::freshFolder(QStringLiteral("trash"));
        dataHome = m_root + QStringLiteral("/data");
        QDir().mkpath(dataHome);
        // With this set, the home trash lives at dataHome/Trash, which trashFiles and trashInfo
        // build on.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        QDir().mkpath(m_root + QStringLiteral("/cwd"));
        QDir::setCurrent(m_root + QStringLiteral("/cwd"));
    }
    void TearDown() override
    {
        // Checked before the current folder is restored, while it still names the test's own cwd
        // folder.
        EXPECT_TRUE(QDir(m_root + QStringLiteral("/cwd")).isEmpty())
            << "something was trashed into the current folder";
        QDir::setCurrent(m_oldCwd);
        qputenv("XDG_DATA_HOME", m_oldData);
        // m_mounts is kept newest first, so a mount made on top of another is detached before the
        // one beneath.
        for (const QString& folder : m_mounts)
            testsupport::runForked({ QStringLiteral("umount"), QStringLiteral("-l"), folder });
    }
    QString trashFiles() const { return dataHome + QStringLiteral("/Trash/files"); }
    QString trashInfo() const { return dataHome + QStringLiteral("/Trash/info"); }
    // Makes every missing level of root/work/sub, so sub may itself contain slashes, as in
    // "c/movie.zip".
    QString work(const QString& sub) const
    {
        const QString p = m_root + QStringLiteral("/work/") + sub;
        QDir().mkpath(p);
        return p;
    }
    // A tmpfs of its own on a fresh folder for the rest of the test; false where mounting is not allowed.
    bool mountTmpfs(const QString& folder, const QString& options)
    {
        QDir().mkpath(folder);
        const testsupport::ToolResult r
            = testsupport::runForked({ QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                QStringLiteral("-o"), options, QStringLiteral("tmpfs"), folder });
        // A non-zero exit from mount means nothing was mounted and nothing is recorded for
        // unmounting.
        if (r.code != 0) return false;
        m_mounts.prepend(folder);
        return true;
    }
    // A read-only view of source at target (a bind mount), for the rest of the test; false where mounting is
    // not allowed.
    bool mountReadOnlyView(const QString& source, const QString& target)
    {
        QDir().mkpath(target);
        // A bind mount cannot be made read-only in one step; it is bound first, then remounted
        // with ro.
        if (testsupport::runForked({ QStringLiteral("mount"), QStringLiteral("--bind"), source, target }).code
            != 0)
            return false;
        // Recorded before the remount, so TearDown detaches the bind even if the read-only remount
        // fails.
        m_mounts.prepend(target);
        return testsupport::runForked({ QStringLiteral("mount"), QStringLiteral("-o"),
                                          QStringLiteral("remount,bind,ro"), target })
                   .code
            == 0;
    }
    QString root() const { return m_root; }

    // Public because tests reassign it together with XDG_DATA_HOME, and trashFiles and trashInfo
    // then follow the new value.
    QString dataHome;

private:
    QByteArray m_oldData;
    QString m_oldCwd;
    QString m_root;
    QStringList m_mounts;
};

// Expands to an unbraced if around GTEST_SKIP, which returns from the test body, so a skip inside
// a loop ends every remaining case.
#define SKIP_WITHOUT_MOUNT(call)                                                                             \
    if (!(call)) GTEST_SKIP() << "mounting a tmpfs is not permitted here (run as root to test this)"

// Every entry in files/ has its info file and the other way round; each info file reads as a freedesktop
// file manager expects. Answers the original path each trash name records.
QMap<QString, QString> readTrash(const QString& trash)
{
    QMap<QString, QString> out;
    const QStringList files = testsupport::entries(trash + QStringLiteral("/files"));
    QStringList infos = testsupport::entries(trash + QStringLiteral("/info"));
    // Each name in files/ must have name.trashinfo in info/; removeOne takes matches away, so
    // whatever is left in infos afterwards has no item.
    for (const QString& name : files) {
        const QString info = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        EXPECT_TRUE(infos.removeOne(name + QStringLiteral(".trashinfo")))
            << "no info file for " << name.toStdString();
        const QByteArray text = testsupport::readFile(info);
        // Exactly three lines, each ending in a newline: the header, a non-empty Path, and a
        // DeletionDate without time zone, with nothing after (\z).
        static const QRegularExpression format(QStringLiteral(
            "^\\[Trash "
            "Info\\]\nPath=([^\n]+)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n\\z"));
        const QRegularExpressionMatch m = format.match(QString::fromLatin1(text));
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        // fromString also rejects dates that match the pattern but are impossible, such as month
        // 13.
        EXPECT_TRUE(QDateTime::fromString(m.captured(2), Qt::ISODate).isValid()) << text.toStdString();
        // Percent-encoded bytes: the text itself is plain ASCII whatever the name.
        EXPECT_EQ(text, QString::fromLatin1(text).toLatin1());
        // The key is the trash name; the value is Path decoded, for example "50%25" becomes "50%"
        // and UTF-8 byte escapes become their characters.
        out.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(m.captured(1).toLatin1())));
    }
    EXPECT_TRUE(infos.isEmpty()) << "info files without an item: "
                                 << infos.join(QLatin1Char(' ')).toStdString();
    return out;
}

// Keeps setuid, setgid and sticky bits as well as permissions (07777); a missing path gives 0, and
// a link is not followed.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Trash, SameNamedItemsAreBothKeptInTheTrash)
{
    const QString a
        = testsupport::writeFile(work(QStringLiteral("a")) + QStringLiteral("/movie.zip"), "first");
    const QString b
        = testsupport::writeFile(work(QStringLiteral("b")) + QStringLiteral("/movie.zip"), "second");
    const QString folder = work(QStringLiteral("c/movie.zip"));
    testsupport::writeFile(folder + QStringLiteral("/inside"), "third");

    // Three items with the same name, two files and a folder, must all reach the trash.
    for (const QString& p : { a, b, folder }) {
        const platform::Status trashed = platform::moveToTrash(p);
        EXPECT_TRUE(trashed.ok()) << why(trashed);
        EXPECT_FALSE(present(p));
    }
    QStringList contents;
    // Hidden is included so that a trash name starting with a dot is still counted.
    const QFileInfoList inTrash
        = QDir(trashFiles()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : inTrash)
        contents << QString::fromUtf8(fi.isDir()
                ? testsupport::readFile(fi.filePath() + QStringLiteral("/inside"))
                : testsupport::readFile(fi.filePath()));
    // Sorted because the order of trash names is not fixed; the contents identify each item.
    contents.sort();
    EXPECT_EQ(contents,
        QStringList({ QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }));
}

TEST_F(Trash, MissingDataFolderIsCreatedFirst)
{
    // cleanPath collapses the "..": root/data/../fresh/share becomes root/fresh/share, two levels
    // that do not exist yet.
    dataHome = QDir::cleanPath(dataHome + QStringLiteral("/../fresh/share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    ASSERT_FALSE(QFileInfo::exists(dataHome));
    const QString f = testsupport::writeFile(work(QStringLiteral("x")) + QStringLiteral("/part.003"), "p");

    const platform::Status trashed = platform::moveToTrash(f);
    EXPECT_TRUE(trashed.ok()) << why(trashed);
    // trashFiles reads the reassigned dataHome, so this looks inside the newly made data folder.
    EXPECT_EQ(testsupport::readFile(trashFiles() + QStringLiteral("/part.003")), QByteArray("p"));
}

TEST_F(Trash, GoneItemCountsAsDone)
{
    // A path that never existed is trashed without error.
    const platform::Status trashed
        = platform::moveToTrash(work(QStringLiteral("y")) + QStringLiteral("/never-made"));
    EXPECT_TRUE(trashed.ok()) << why(trashed);
}

TEST_F(Trash, UnusableDataFolderFailsAndLeavesTheItem)
{
    // A file where the data folder should be: there is no home trash to move into.
    dataHome = testsupport::writeFile(work(QStringLiteral("z")) + QStringLiteral("/notAFolder"), "");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome + QStringLiteral("/share")));
    const QString f = testsupport::writeFile(work(QStringLiteral("z")) + QStringLiteral("/out.000"), "keep");

    const platform::Status trashed = platform::moveToTrash(f);
    ASSERT_FALSE(trashed.ok());
    // Only a non-zero errno is required; the exact one is left open.
    EXPECT_NE(trashed.error().errnum, 0);
    EXPECT_EQ(testsupport::readFile(f), QByteArray("keep"));
}

TEST_F(Trash, TheTrashIsLaidOutAsFreedesktopFileManagersReadIt)
{
    const QString folder = work(QStringLiteral("layout"));
    const QString plain = testsupport::writeFile(folder + QStringLiteral("/report.pdf"), "r");
    // Contains a percent sign, a non-ASCII letter, '#', '&', spaces and a tab, all of which Path
    // must encode.
    const QString odd = testsupport::writeFile(folder + QStringLiteral("/50% f\u00fcr #1 & a\tb"), "o");
    const QString sub = folder + QStringLiteral("/Photos");
    testsupport::writeFile(sub + QStringLiteral("/inside.jpg"), "i");
    const QString link = folder + QStringLiteral("/dangling");
    // An absolute target that does not exist; the link itself must be moved, not resolved.
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(link).constData()), 0);

    // sub is trashed first, and plain meets the stale file just written before it.
    for (const QString& p : { sub, plain, odd, link }) {
        // Left by a crash: an item without its info file keeps its name.
        if (p == plain) testsupport::writeFile(trashFiles() + QStringLiteral("/report.pdf"), "stale");
        const platform::Status trashed = platform::moveToTrash(p);
        EXPECT_TRUE(trashed.ok()) << p.toStdString() << ": " << why(trashed);
        EXPECT_FALSE(present(p));
    }
    // The stale file is removed because, lacking an info file, it would fail readTrash's pairing
    // check.
    QFile::remove(trashFiles() + QStringLiteral("/report.pdf"));
    const QMap<QString, QString> trash = readTrash(dataHome + QStringLiteral("/Trash"));
    // The odd name keeps its exact characters in files/; only its Path line is percent-encoded.
    const QMap<QString, QString> expected { { QStringLiteral("report.pdf-0001"), plain },
        { QStringLiteral("50% f\u00fcr #1 & a\tb"), odd }, { QStringLiteral("Photos"), sub },
        { QStringLiteral("dangling"), link } };
    EXPECT_EQ(trash, expected);
    EXPECT_EQ(testsupport::readFile(trashFiles() + QStringLiteral("/Photos/inside.jpg")), QByteArray("i"));
    EXPECT_TRUE(QFileInfo(trashFiles() + QStringLiteral("/dangling")).isSymLink());
    for (const QString& f :
        { QStringLiteral("/Trash"), QStringLiteral("/Trash/files"), QStringLiteral("/Trash/info") })
        EXPECT_EQ(modeOf(dataHome + f), 0700u) << f.toStdString();
    EXPECT_EQ(modeOf(trashInfo() + QStringLiteral("/Photos.trashinfo")), 0600u);

    // GIO, the trash of GNOME's file manager, writes the same info file for the same item.
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) return;
    const QString ours = testsupport::writeFile(folder + QStringLiteral("/same.txt"), "s");
    ASSERT_TRUE(platform::moveToTrash(ours).ok());
    // Recreated at the same path after ours was trashed, so both info files should record the same
    // Path.
    const QString theirs = testsupport::writeFile(folder + QStringLiteral("/same.txt"), "s");
    const testsupport::ToolResult gio
        = testsupport::runForked({ QStringLiteral("gio"), QStringLiteral("trash"), theirs });
    ASSERT_EQ(gio.code, 0) << gio.output.toStdString();
    EXPECT_FALSE(present(theirs));
    // The deletion dates differ between the two runs, so everything from DeletionDate= onward is
    // cut before comparing.
    const auto withoutDate = [](QByteArray info) { return info.left(info.indexOf("DeletionDate=")); };
    const QStringList infos
        = testsupport::entries(trashInfo()).filter(QRegularExpression(QStringLiteral("^same\\.")));
    ASSERT_EQ(infos.size(), 2) << infos.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(withoutDate(testsupport::readFile(trashInfo() + QLatin1Char('/') + infos.at(0))),
        withoutDate(testsupport::readFile(trashInfo() + QLatin1Char('/') + infos.at(1))));
    // Checks gio's entry pairs up in the same layout too; the returned map is not needed.
    readTrash(dataHome + QStringLiteral("/Trash"));
}

TEST_F(Trash, NamesWithoutRoomForTheInfoFileAreShortenedInTheTrashOnly)
{
    const QString folder = work(QStringLiteral("long"));
    QStringList names;
    // Names of 246 to 255 bytes: bytes minus 8 letters plus the 8-byte ".mp4.001", for example 246
    // gives 238 letters. With ".trashinfo" added, anything over 245 bytes is too long for a
    // 255-byte name limit.
    for (int bytes = 246; bytes <= 255; ++bytes)
        names << QString(bytes - 8, QLatin1Char('v')) + QStringLiteral(".mp4.001");
    // U+540D takes three UTF-8 bytes, so a cut at an arbitrary byte could split it.
    names << QString(80, QChar(0x540D)) + QStringLiteral(".mp4.001"); // 248 bytes
    names << QString(82, QChar(0x540D)) + QStringLiteral(".001"); // 250 bytes
    // The same name a second time forces a numbered trash name that must still fit.
    names << names.last(); // and the same name again
    QMap<QString, QString> expected;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString item = testsupport::writeFile(folder + QLatin1Char('/') + name, name.toUtf8());
        // The single new entry is found by removing the names that were there before.
        const QStringList before = testsupport::entries(trashFiles());
        const platform::Status trashed = platform::moveToTrash(item);
        EXPECT_TRUE(trashed.ok()) << why(trashed);
        EXPECT_FALSE(present(item));
        QStringList added = testsupport::entries(trashFiles());
        for (const QString& b : before)
            added.removeOne(b);
        ASSERT_EQ(added.size(), 1);
        const QByteArray trashName = QFile::encodeName(added.first());
        // The trash name plus the 10 bytes of ".trashinfo" must fit in 255.
        EXPECT_LE(trashName.size() + 10, 255);
        // Decoding and re-encoding returns the same bytes only when every UTF-8 sequence is
        // complete.
        EXPECT_EQ(QString::fromUtf8(trashName).toUtf8(), trashName) << "a character was cut in half";
        EXPECT_TRUE(added.first().contains(QStringLiteral(".001"))) << "the extension was cut";
        // Each file holds its own original name, which identifies which item this trash entry is.
        EXPECT_EQ(testsupport::readFile(trashFiles() + QLatin1Char('/') + added.first()), name.toUtf8());
        expected.insert(added.first(), item);
    }
    EXPECT_EQ(readTrash(dataHome + QStringLiteral("/Trash")), expected);
}

TEST_F(Trash, AnInfoFolderThatCannotBeWrittenFailsAndLeavesTheItem)
{
    const QString f
        = testsupport::writeFile(work(QStringLiteral("ro")) + QStringLiteral("/film.mkv.003"), "keep");
    ASSERT_TRUE(QDir().mkpath(trashFiles()));
    // A fresh read-only tmpfs is laid over info/, so no info file can be written while files/
    // stays writable.
    SKIP_WITHOUT_MOUNT(mountTmpfs(trashInfo(), QStringLiteral("ro,mode=0700")));

    const platform::Status trashed = platform::moveToTrash(f);
    ASSERT_FALSE(trashed.ok());
    // The failure's where must name the info folder.
    EXPECT_TRUE(trashed.error().where.contains(trashInfo())) << why(trashed);
    EXPECT_EQ(testsupport::readFile(f), QByteArray("keep"));
    // The item must not be moved when its info file could not be written.
    EXPECT_TRUE(testsupport::entries(trashFiles()).isEmpty());
}

// Nothing leaves a read-only mount: the item stays, and the failure names its folder as read-only, also
// where the rename would have said "another file system" (a read-only view of the home's own).
TEST_F(Trash, AnItemOnAReadOnlyMountStaysAndItsFolderIsNamed)
{
    const QString volume = root() + QStringLiteral("/volume");
    SKIP_WITHOUT_MOUNT(mountTmpfs(volume, QStringLiteral("size=1m")));
    testsupport::writeFile(volume + QStringLiteral("/clip.001"), "keep");
    // The file is written first, then the volume is remounted read-only.
    ASSERT_EQ(testsupport::runForked(
                  { QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), volume })
                  .code,
        0);
    const QString source = work(QStringLiteral("seen-read-only"));
    testsupport::writeFile(source + QStringLiteral("/film.001"), "keep");
    const QString view = root() + QStringLiteral("/view");
    // A read-only bind of a folder on the home's file system, where a rename would report the
    // other file system rather than read-only.
    SKIP_WITHOUT_MOUNT(mountReadOnlyView(source, view));

    for (const QString& item : { volume + QStringLiteral("/clip.001"), view + QStringLiteral("/film.001") }) {
        SCOPED_TRACE(item.toStdString());
        const platform::Status trashed = platform::moveToTrash(item);
        ASSERT_FALSE(trashed.ok());
        // Each failure must be ReadOnlyFolder with EROFS and name the item's parent folder.
        EXPECT_EQ(trashed.error().kind, platform::ErrorKind::ReadOnlyFolder) << why(trashed);
        EXPECT_EQ(trashed.error().errnum, EROFS);
        EXPECT_EQ(trashed.error().where, platform::Item(item).parent().path());
        EXPECT_EQ(testsupport::readFile(item), QByteArray("keep"));
    }
    EXPECT_TRUE(testsupport::entries(trashFiles()).isEmpty());
}

TEST_F(Trash, AFullFileSystemLeavesNeitherAnInfoFileNorTheItemInTheTrash)
{
    // One case exhausts data blocks, the other inodes, on a small tmpfs.
    const struct {
        const char* name;
        const char* options;
        bool fillInodes;
    } cases[] = {
        { "no free block", "size=256k", false },
        { "no free inode", "size=4m,nr_inodes=32", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mount folder is full-0 or full-1, following fillInodes.
        const QString volume = root() + QStringLiteral("/full-") + QString::number(c.fillInodes);
        SKIP_WITHOUT_MOUNT(mountTmpfs(volume, QString::fromLatin1(c.options)));
        // The data folder shares the file system with the item, so the home trash is the one to fill.
        dataHome = volume + QStringLiteral("/data");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // The trash folders exist before the filling, so the failure comes from trashing the item
        // itself.
        ASSERT_TRUE(QDir().mkpath(trashFiles()) && QDir().mkpath(trashInfo()));
        const QString item = testsupport::writeFile(volume + QStringLiteral("/part.001"), "part");
        if (c.fillInodes) {
            // Up to 100 empty files, far more than 32 inodes allow; the loop stops at the first
            // refusal.
            for (int i = 0; i < 100; ++i) {
                const platform::Result<int> fill
                    = platform::createFileExclusive(volume + QStringLiteral("/fill") + QString::number(i));
                if (!fill.ok()) break;
                ::close(fill.value());
            }
        } else {
            const platform::Result<int> fill
                = platform::createFileExclusive(volume + QStringLiteral("/fill"));
            ASSERT_TRUE(fill.ok()) << why(fill);
            const int fd = fill.value();
            const QByteArray block(4096, 'x');
            // Writes until write returns 0 or -1, that is until the file system has no room left.
            while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
            ::close(fd);
        }

        const platform::Status trashed = platform::moveToTrash(item);
        ASSERT_FALSE(trashed.ok());
        EXPECT_NE(trashed.error().errnum, 0);
        EXPECT_EQ(testsupport::readFile(item), QByteArray("part"));
        // Neither a partial nor a complete info file may remain after the failure.
        EXPECT_TRUE(testsupport::entries(trashInfo()).isEmpty()) << "an info file was left";
        EXPECT_TRUE(testsupport::entries(trashFiles()).isEmpty());
    }
}

TEST_F(Trash, AnItemOnAnotherVolumeGoesToThatVolumesTrash)
{
    const QString uid = QString::number(::getuid());
    enum Shared { None, Sticky, NotSticky, Link };
    const struct {
        const char* name;
        Shared shared;
        const char* trash;
    } cases[] = {
        { "no shared trash", None, "/.Trash-%1" },
        { "the administrator's shared trash", Sticky, "/.Trash/%1" },
        { "a shared trash without the sticky bit", NotSticky, "/.Trash-%1" },
        { "a link in place of the shared trash", Link, "/.Trash-%1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case mounts its own volume, volume0 to volume3 by the enum's value.
        const QString volume = root() + QStringLiteral("/volume") + QString::number(int(c.shared));
        SKIP_WITHOUT_MOUNT(mountTmpfs(volume, QStringLiteral("size=1m")));
        const QString shared = volume + QStringLiteral("/.Trash");
        if (c.shared == Sticky || c.shared == NotSticky) {
            ASSERT_TRUE(QDir().mkpath(shared));
            ::chmod(QFile::encodeName(shared).constData(), c.shared == Sticky ? 01777 : 0777);
        } else if (c.shared == Link) {
            const QString elsewhere = volume + QStringLiteral("/elsewhere");
            QDir().mkpath(elsewhere);
            ::chmod(QFile::encodeName(elsewhere).constData(), 01777);
            // A relative target, resolved inside the volume.
            ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(shared).constData()), 0);
        }
        const QString item = testsupport::writeFile(volume + QStringLiteral("/sub/clip.001"), "c");

        const platform::Status trashed = platform::moveToTrash(item);
        EXPECT_TRUE(trashed.ok()) << why(trashed);
        EXPECT_FALSE(present(item));
        // With uid 1000, for example, this is volume + "/.Trash/1000" for the sticky case and
        // volume + "/.Trash-1000" otherwise.
        const QString trash = volume + QString::fromLatin1(c.trash).arg(uid);
        // Paths inside a volume's trash are relative to the volume.
        EXPECT_EQ(readTrash(trash),
            (QMap<QString, QString> { { QStringLiteral("clip.001"), QStringLiteral("sub/clip.001") } }));
        EXPECT_EQ(modeOf(trash), 0700u);
        // The home trash must not receive the item.
        EXPECT_FALSE(QFileInfo::exists(trashFiles() + QStringLiteral("/clip.001")));
    }
}

// A file that waits for its name in a folder: without any (O_TMPFILE), or under a hidden temporary one.
class WaitingFile {
public:
    // The folder is opened with O_PATH only as a base for the *at calls; it is not read.
    WaitingFile(const QString& folder, bool hidden, const QByteArray& content)
        : m_folder(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
        , m_hidden(hidden ? QByteArrayLiteral(".movie.zip.kavelin-Ab12Cd") : QByteArray())
    {
        // Hidden: created exclusively under the fixed hidden name; otherwise O_TMPFILE makes a
        // file with no name in the folder.
        m_fd = hidden
            ? ::openat(m_folder, m_hidden.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644)
            : ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(m_fd, 0) << std::strerror(errno);
        EXPECT_EQ(::write(m_fd, content.constData(), size_t(content.size())), content.size());
    }
    ~WaitingFile()
    {
        ::close(m_fd);
        ::close(m_folder);
    }
    // Copying is deleted because a copy would close the same two descriptors a second time.
    WaitingFile(const WaitingFile&) = delete;
    WaitingFile& operator=(const WaitingFile&) = delete;

    int folder() const { return m_folder; }
    // Names the file in the folder held open as to, never over an existing item: 0 or an errno.
    int place(int to, const char* name) const
    {
        // An unnamed file gets its name with linkat on the descriptor (AT_EMPTY_PATH); a hidden
        // one is renamed with RENAME_NOREPLACE. Both fail rather than replace a taken name.
        const int done = m_hidden.isEmpty()
            ? ::linkat(m_fd, "", to, name, AT_EMPTY_PATH)
            : ::renameat2(m_folder, m_hidden.constData(), to, name, RENAME_NOREPLACE);
        return done == 0 ? 0 : errno;
    }

private:
    int m_folder;
    // Empty when the file was made with O_TMPFILE, which selects linkat in place.
    QByteArray m_hidden;
    int m_fd = -1;
};

TEST_F(Trash, AFileWithoutANameGoesToTheTrashAsTheItemItWasMeantToBe)
{
    const struct {
        const char* what;
        bool hidden;
        bool onVolume; // else on the home's file system
    } cases[] = {
        { "unnamed, on the home's file system", false, false },
        { "hidden, on another volume", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString volume = root() + QStringLiteral("/waiting-volume");
        // The home case runs first, so a skip on the second case cannot stop it from being tested.
        if (c.onVolume) SKIP_WITHOUT_MOUNT(mountTmpfs(volume, QStringLiteral("size=1m")));
        const QString folder = c.onVolume ? volume + QStringLiteral("/sub") : work(QStringLiteral("waiting"));
        QDir().mkpath(folder);
        // No shared .Trash exists on the fresh volume, so its trash is .Trash- followed by the
        // uid.
        const QString trash = c.onVolume ? volume + QStringLiteral("/.Trash-") + QString::number(::getuid())
                                         : dataHome + QStringLiteral("/Trash");
        const QString meant = folder + QStringLiteral("/movie.zip");
        WaitingFile file(folder, c.hidden, "archive");
        // The info file is whole before the file comes in beside it.
        QByteArray infoWhenPlaced;
        const platform::Status trashed
            = platform::moveToTrashAs(meant, file.folder(), [&](int to, const char* name) {
                  infoWhenPlaced = testsupport::readFile(trash + QStringLiteral("/info/")
                      + QFile::decodeName(name) + QStringLiteral(".trashinfo"));
                  return file.place(to, name);
              });
        EXPECT_TRUE(trashed.ok()) << why(trashed);
        // Nothing stays in the folder: neither the hidden name nor anything at movie.zip.
        EXPECT_EQ(testsupport::entries(folder), QStringList());
        EXPECT_EQ(readTrash(trash),
            (QMap<QString, QString> {
                { QStringLiteral("movie.zip"), c.onVolume ? QStringLiteral("sub/movie.zip") : meant } }));
        EXPECT_EQ(testsupport::readFile(trash + QStringLiteral("/files/movie.zip")), QByteArray("archive"));
        // The info file read at placing time must equal the final one, so it was complete before
        // the file came in.
        EXPECT_EQ(infoWhenPlaced, testsupport::readFile(trash + QStringLiteral("/info/movie.zip.trashinfo")));
    }
}

TEST_F(Trash, AFileWithoutANameThatCannotGoInLeavesNoInfoFileAndStillWaits)
{
    const struct {
        const char* what;
        std::vector<int> answers; // of the placing, in turn; then it places the file
        int error;
        QStringList trashed;
    } cases[] = {
        { "a name taken meanwhile", { EEXIST }, 0, { QStringLiteral("movie.zip-0001") } },
        { "refused", { EXDEV }, EXDEV, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied between cases so each starts from a trash without entries.
        QDir(dataHome + QStringLiteral("/Trash")).removeRecursively();
        // The folder name carries the case's expected error, so the cases use different folders.
        const QString folder = work(QStringLiteral("refused-%1").arg(c.error));
        WaitingFile file(folder, false, "archive");
        std::vector<int> answers = c.answers;
        const platform::Status trashed = platform::moveToTrashAs(
            folder + QStringLiteral("/movie.zip"), file.folder(), [&](int to, const char* name) {
                // Once the scripted answers are used up, the file is really placed.
                if (answers.empty()) return file.place(to, name);
                const int answer = answers.front();
                answers.erase(answers.begin());
                return answer;
            });
        EXPECT_EQ(trashed.errnum(), c.error);
        EXPECT_EQ(testsupport::entries(trashFiles()), c.trashed);
        // Only the info file of the item that went in stays.
        EXPECT_EQ(readTrash(dataHome + QStringLiteral("/Trash")).keys(), c.trashed);
        // One that did not go in can still be named.
        if (c.error != 0) {
            // The file is still unnamed after the refusal, so it can be linked into its own folder
            // now.
            EXPECT_EQ(file.place(file.folder(), "movie.zip"), 0);
        }
    }
}

TEST(Files, WritabilityTestCanBeReplacedAndRestored)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("w"));
    // The default test says true for an existing, writable folder and false for a missing path.
    EXPECT_TRUE(platform::isWritable(dir));
    EXPECT_FALSE(platform::isWritable(dir + QStringLiteral("/missing")));

    QStringList asked;
    // The replacement records each path asked about and always answers false.
    platform::setWritableTest([&](const QString& p) {
        asked << p;
        return false;
    });
    EXPECT_FALSE(platform::isWritable(dir));
    EXPECT_EQ(asked, QStringList { dir });
    // An empty function puts the default test back, which again answers true for dir.
    platform::setWritableTest({});
    EXPECT_TRUE(platform::isWritable(dir));
}

} // namespace
