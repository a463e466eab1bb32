/*
 * Tests the platform file helpers in three areas. The first is exclusive creation of files and
 * folders, which must refuse every name already taken without writing through it. The second is
 * moving items into the home trash below XDG_DATA_HOME. The third is the writability check and its
 * replaceable test function. The trash tests share a fixture that points XDG_DATA_HOME and the
 * current folder into a fresh root, then checks afterwards that nothing landed in the current
 * folder.
 */
#include "Files.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// lstat does not follow links, so a dangling link counts as present and a link's target is not
// looked at.
bool present(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// An ASSERT in a void helper ends only the helper; the calling test goes on without the link.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Each case puts something in the way of the name, then both kinds of exclusive creation must refuse it
// without touching what is there (or, for a link, what it points to).
TEST(Files, ExclusiveCreationRefusesEveryTakenName)
{
    enum Obstacle { RegularFile, Folder, DanglingLink, LinkToFile };
    for (Obstacle obstacle : { RegularFile, Folder, DanglingLink, LinkToFile }) {
        // The trace names the obstacle by its number, so a failure says which case it came from.
        SCOPED_TRACE(int(obstacle));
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

        // errno is cleared first, so an EEXIST seen afterwards is known to come from
        // createFileExclusive.
        errno = 0;
        // Even a link whose target does not exist must be refused, not followed to create that
        // target.
        EXPECT_EQ(createFileExclusive(name), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(createFolderExclusive(name));

        // The folder case needs no further check; each other case checks that nothing was written
        // through the taken name.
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
    // 0600 is asked for; the stat below checks that the file has exactly these permission bits.
    const int fd = createFileExclusive(dir + QStringLiteral("/new"), 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a launched file manager would inherit the file";
    ::close(fd);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/new")), QByteArray("x"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/new")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(createFolderExclusive(dir + QStringLiteral("/sub")));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/sub")).isDir());
    // The parent folder is missing and is not made on the way, so this must fail.
    EXPECT_FALSE(createFolderExclusive(dir + QStringLiteral("/missing/sub")));
}

// Every trash test gets its own data folder and runs from its own current folder, so that an item
// "trashed" into ./files by mistake is caught.
class Trash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old XDG_DATA_HOME and current folder are saved so TearDown can put both back.
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldCwd = QDir::currentPath();
        m_root = testsupport::freshFolder(QStringLiteral("trash"));
        dataHome = m_root + QStringLiteral("/data");
        QDir().mkpath(dataHome);
        // The home trash lives below XDG_DATA_HOME, so every trashed item lands under this test's
        // root.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        QDir().mkpath(m_root + QStringLiteral("/cwd"));
        QDir::setCurrent(m_root + QStringLiteral("/cwd"));
    }
    void TearDown() override
    {
        // A relative path taken by mistake would have left something in the current folder, which
        // starts empty.
        EXPECT_TRUE(QDir(m_root + QStringLiteral("/cwd")).isEmpty())
            << "something was trashed into the current folder";
        QDir::setCurrent(m_oldCwd);
        qputenv("XDG_DATA_HOME", m_oldData);
    }
    // The files of the home trash sit in Trash/files below the data folder.
    QString trashFiles() const { return dataHome + QStringLiteral("/Trash/files"); }
    QString work(const QString& sub) const
    {
        // Made on demand, so each test gets work folders of the names it asks for under its own
        // root.
        const QString p = m_root + QStringLiteral("/work/") + sub;
        QDir().mkpath(p);
        return p;
    }

    // Tests may repoint dataHome, and trashFiles follows it.
    QString dataHome;

private:
    QByteArray m_oldData;
    QString m_oldCwd;
    QString m_root;
};

TEST_F(Trash, SameNamedItemsAreBothKeptInTheTrash)
{
    // Two files and a folder, all named movie.zip, come from different folders, so their names
    // collide in the trash.
    const QString a
        = testsupport::writeFile(work(QStringLiteral("a")) + QStringLiteral("/movie.zip"), "first");
    const QString b
        = testsupport::writeFile(work(QStringLiteral("b")) + QStringLiteral("/movie.zip"), "second");
    const QString folder = work(QStringLiteral("c/movie.zip"));
    testsupport::writeFile(folder + QStringLiteral("/inside"), "third");

    for (const QString& p : { a, b, folder }) {
        QString error;
        EXPECT_TRUE(moveToTrash(p, &error)) << error.toStdString();
        EXPECT_FALSE(present(p));
    }
    // Names in the trash are not checked, only that all three contents arrived; sorting removes
    // the listing's order, and Hidden lists names that start with a dot too.
    QStringList contents;
    const QFileInfoList inTrash
        = QDir(trashFiles()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& fi : inTrash)
        contents << QString::fromUtf8(fi.isDir()
                ? testsupport::readFile(fi.filePath() + QStringLiteral("/inside"))
                : testsupport::readFile(fi.filePath()));
    contents.sort();
    EXPECT_EQ(contents,
        QStringList({ QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }));
}

TEST_F(Trash, MissingDataFolderIsCreatedFirst)
{
    // cleanPath resolves the "..", so root/data/../fresh/share becomes root/fresh/share, which
    // does not exist yet.
    dataHome = QDir::cleanPath(dataHome + QStringLiteral("/../fresh/share"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    ASSERT_FALSE(QFileInfo::exists(dataHome));
    const QString f = testsupport::writeFile(work(QStringLiteral("x")) + QStringLiteral("/part.003"), "p");

    QString error;
    EXPECT_TRUE(moveToTrash(f, &error)) << error.toStdString();
    // The item keeps its name in the newly made trash.
    EXPECT_EQ(testsupport::readFile(trashFiles() + QStringLiteral("/part.003")), QByteArray("p"));
}

TEST_F(Trash, GoneItemCountsAsDone)
{
    QString error;
    // A path that was never made counts as moved, with no error text.
    EXPECT_TRUE(moveToTrash(work(QStringLiteral("y")) + QStringLiteral("/never-made"), &error));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(Trash, UnusableDataFolderFailsAndLeavesTheItem)
{
    // A file where the data folder should be: there is no home trash to move into.
    dataHome = testsupport::writeFile(work(QStringLiteral("z")) + QStringLiteral("/notAFolder"), "");
    // XDG_DATA_HOME points below a regular file, so no folder can be made there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome + QStringLiteral("/share")));
    const QString f = testsupport::writeFile(work(QStringLiteral("z")) + QStringLiteral("/out.000"), "keep");

    QString error;
    EXPECT_FALSE(moveToTrash(f, &error));
    EXPECT_FALSE(error.isEmpty());
    // The failed move leaves the item where it was, with its content.
    EXPECT_EQ(testsupport::readFile(f), QByteArray("keep"));
}

TEST(Files, WritabilityTestCanBeReplacedAndRestored)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("w"));
    EXPECT_TRUE(isWritable(dir));
    EXPECT_FALSE(isWritable(dir + QStringLiteral("/missing")));

    QStringList asked;
    // The replacement records every path it is asked about and answers false even for a writable
    // folder.
    setWritableTest([&](const QString& p) {
        asked << p;
        return false;
    });
    EXPECT_FALSE(isWritable(dir));
    EXPECT_EQ(asked, QStringList { dir });
    // An empty function puts the real check back.
    setWritableTest({});
    EXPECT_TRUE(isWritable(dir));
}

} // namespace
