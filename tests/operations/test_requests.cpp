// The cut, compress and glue requests driven through the real sheets: the task each one builds, what its
// run finally makes (checked with python's zipfile where it is an archive), and the refusals that end a
// request before anything is made.
#include "RequestHarness.h"
#include "StepDoubles.h"
#include "app/Pictures.h"
#include "core/ByteText.h"
#include "desktop/Desktop.h"
#include "desktop/Windows.h"
#include "engine/CutStep.h"
#include "engine/GlueStep.h"
#include "engine/RequestRules.h"
#include "engine/ZipStep.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using core::multilingual::languageText;

using namespace testsupport;

namespace {

// Types the part size over the selected text and a password when one is given, then presses Return.
void confirmCut(operations::DialogWindow& sheet, const QString& partSize, const QString& password = {})
{
    auto& w = static_cast<operations::CutSheet&>(sheet);
    controls(w).partSize->lineEdit()->selectAll();
    QTest::keyClicks(controls(w).partSize->lineEdit(), partSize);
    if (!password.isEmpty()) QTest::keyClicks(controls(w).password, password);
    QTest::keyClick(&w, Qt::Key_Return);
}

void confirmCompress(operations::DialogWindow& sheet, const QString& password = {})
{
    auto& w = static_cast<operations::CompressSheet&>(sheet);
    if (!password.isEmpty()) QTest::keyClicks(controls(w).password, password);
    QTest::keyClick(&w, Qt::Key_Return);
}

// What a cut sheet showed when it came up.
struct CutSheetSeen {
    QString title, size;
    bool ticked = false, tickable = false, passwordEnabled = false;

    void take(operations::CutSheet& w)
    {
        title = controls(w).heading->text();
        size = controls(w).size->text();
        ticked = controls(w).compress->isChecked();
        tickable = controls(w).compress->isEnabled();
        passwordEnabled = controls(w).password->isEnabled();
    }
};

template <class Step> const Step* stepAt(const engine::Task& task, size_t i)
{
    return i < task.steps.size() ? dynamic_cast<const Step*>(task.steps.at(i).get()) : nullptr;
}

// The files of parts name.001, name.002, ... joined in order.
QByteArray joinParts(const QString& folder, const QString& name, int* count = nullptr)
{
    QByteArray joined;
    int n = 0;
    for (;; ++n) {
        const QString part = QStringLiteral("%1/%2.%3").arg(folder, name).arg(n + 1, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(part)) break;
        joined += readFile(part);
    }
    if (count) *count = n;
    return joined;
}

QString hexLine(const QString& name, const QByteArray& content)
{
    return name + QLatin1Char(' ') + QString::fromLatin1(content.toHex()) + QLatin1Char('\n');
}

// An archive written by python's zipfile (deflated) holding the given entries.
QByteArray pythonZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    const QString staging = freshFolder(QStringLiteral("zipsrc"));
    QStringList args { path };
    for (const auto& [name, content] : entries)
        args << writeFile(staging + QLatin1Char('/') + name, content) << name;
    python(QStringLiteral("import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    for i in range(2, len(sys.argv), 2):\n"
                          "        z.write(sys.argv[i], sys.argv[i + 1])\n"),
        args);
    return readFile(path);
}

// Writes to folder the files a cut would have left of original for the name chosen to glue (x.001,
// x.zip.001, a.zip or data.001.002) and answers what the glue makes of them: the zip archive itself when
// it is not unpacked.
QByteArray writeSeriesToGlue(
    const QString& folder, const QString& chosen, const QByteArray& original, bool unzips)
{
    const auto cutInTwo = [&](const QString& base, const QByteArray& bytes) {
        writeFile(folder + QLatin1Char('/') + base + QStringLiteral(".001"), bytes.left(bytes.size() / 2));
        writeFile(folder + QLatin1Char('/') + base + QStringLiteral(".002"), bytes.mid(bytes.size() / 2));
    };
    if (chosen == QLatin1String("x.zip.001")) {
        const QByteArray zip = pythonZip(freshFolder(QStringLiteral("z")) + QStringLiteral("/x.zip"),
            { { QStringLiteral("inside.txt"), original } });
        cutInTwo(QStringLiteral("x.zip"), zip);
        return unzips ? original : zip;
    }
    if (chosen == QLatin1String("a.zip")) {
        pythonZip(folder + QStringLiteral("/a.zip"), { { QStringLiteral("inside.txt"), original } });
    } else if (chosen == QLatin1String("data.001.002")) {
        // A part that was cut again: data.001 became data.001.001 and data.001.002.
        writeFile(folder + QStringLiteral("/data.002"), original.mid(200000));
        cutInTwo(QStringLiteral("data.001"), original.left(200000));
    } else {
        cutInTwo(chosen.left(chosen.lastIndexOf(QLatin1Char('.'))), original);
    }
    return original;
}

} // namespace

TEST_F(RequestTest, CutOfOneFileIsOneCutStepAndMakesItsParts)
{
    const QString folder = freshFolder(QStringLiteral("cut1"));
    const QByteArray content = randomBytes(2 * 1048576 + 1000, 1);
    const platform::Item movie(writeFile(folder + QStringLiteral("/movie.mkv"), content));

    CutSheetSeen seen;
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        seen.take(static_cast<operations::CutSheet&>(s));
        confirmCut(s, QStringLiteral("1"));
    });
    operations::requests().cutFiles({ movie });

    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(seen.title, languageText("CutTitle", QStringLiteral("movie.mkv")));
    EXPECT_EQ(seen.size, core::formatByteString(content.size()));
    EXPECT_FALSE(seen.ticked);
    EXPECT_TRUE(seen.tickable);
    EXPECT_FALSE(operations::cutWindowExists()) << "the sheet is closed once the task started";

    ASSERT_EQ(started.size(), 1u);
    const engine::Task& task = *started.front();
    EXPECT_EQ(task.pathNameId, folder + QStringLiteral("/movie."));
    EXPECT_EQ(task.inputs, platform::ItemList { movie });
    ASSERT_EQ(task.steps.size(), 1u);
    const auto* cut = stepAt<engine::CutStep>(task, 0);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->encoding);
    EXPECT_EQ(cut->partSize, 1048576);
    EXPECT_EQ(cut->performFolder, platform::Item(folder));

    ASSERT_EQ(list.info.size(), 1);
    const auto& row = *list.info.first();
    EXPECT_EQ(row.name, QStringLiteral("movie.mkv"));
    EXPECT_EQ(row.statusText, languageText("MainStatusPreparing"));
    EXPECT_EQ(row.icon, engine::RowIcon::Cut);
    EXPECT_EQ(row.taskThread.lock(), started.front());
    EXPECT_EQ(row.bar->barMaximum(), 0);

    ASSERT_TRUE(runTask(started.front()));
    int parts = 0;
    EXPECT_EQ(joinParts(folder, QStringLiteral("movie.mkv"), &parts), content);
    EXPECT_EQ(parts, 3);
    EXPECT_TRUE(list.info.isEmpty());
}

TEST_F(RequestTest, CutOfSeveralFilesPacksThemIntoOneArchiveFirst)
{
    const QString folder = freshFolder(QStringLiteral("cut3"));
    const QByteArray a = randomBytes(900000, 2), b = randomBytes(700000, 3), c = "small";
    const platform::ItemList items { platform::Item(writeFile(folder + QStringLiteral("/a.bin"), a)),
        platform::Item(writeFile(folder + QStringLiteral("/b.bin"), b)),
        platform::Item(writeFile(folder + QStringLiteral("/c.txt"), c)) };

    CutSheetSeen seen;
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        seen.take(static_cast<operations::CutSheet&>(s));
        confirmCut(s, QStringLiteral("1"));
    });
    operations::requests().cutFiles(items);

    EXPECT_EQ(seen.title, languageText("CutTitleMultiple", QStringLiteral("3")));
    EXPECT_EQ(seen.size, core::formatByteString(a.size() + b.size() + c.size()));
    EXPECT_TRUE(seen.ticked);
    EXPECT_FALSE(seen.tickable) << "packing several items cannot be switched off";
    EXPECT_TRUE(seen.passwordEnabled);

    ASSERT_EQ(started.size(), 1u);
    const engine::Task& task = *started.front();
    ASSERT_EQ(task.steps.size(), 2u);
    const auto* zip = stepAt<engine::ZipStep>(task, 0);
    const auto* cut = stepAt<engine::CutStep>(task, 1);
    ASSERT_TRUE(zip && cut);
    EXPECT_TRUE(zip->encoding && cut->encoding);
    EXPECT_TRUE(zip->archivePassword.isEmpty());
    EXPECT_EQ(zip->performFolder, platform::Item(folder));
    EXPECT_EQ(cut->partSize, 1048576);
    EXPECT_EQ(list.info.first()->name, languageText("AppItems", QStringLiteral("3")));

    ASSERT_TRUE(runTask(started.front()));
    int parts = 0;
    const QString joined = writeFile(freshFolder(QStringLiteral("joined")) + QStringLiteral("/j.zip"),
        joinParts(folder, languageText("AppDefaultArchiveName") + QStringLiteral(".zip"), &parts));
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(zipListing(joined),
        hexLine(QStringLiteral("a.bin"), a) + hexLine(QStringLiteral("b.bin"), b)
            + hexLine(QStringLiteral("c.txt"), c));
}

TEST_F(RequestTest, ThePartCountOfAPackedFileIsNeverTooLow)
{
    // Random data does not shrink: deflate stores it and the archive adds its headers, so sizes at or
    // just under a whole number of parts spill into one more.
    const struct {
        qint64 size;
        const char* partSize;
        int nameLength;
        const char* password;
        int slack; // how many parts the count may say more than the cut makes
    } cases[] = {
        { 10 * 104'857, "0.1", 8, "", 1 }, // ten parts of data: eleven of archive
        { 10 * 104'857, "0.1", 8, "pw", 1 },
        { 10 * 104'857 - 400, "0.1", 200, "", 1 }, // long names count twice
        { 1'048'576 - 1400, "1", 8, "", 1 },
        { 2 * 1'048'576, "1", 8, "", 1 },
        { 1000, "0.001", 8, "", 2 }, // parts smaller than the headers
        { 0, "0.001", 8, "", 2 },
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.size) + " bytes at " + c.partSize + " MB, name of "
            + std::to_string(c.nameLength) + (*c.password ? ", with password" : "");
        started.clear();
        const QString folder = freshFolder(QStringLiteral("packed-count"));
        const QString fileName = QString(c.nameLength - 4, QLatin1Char('f')) + QStringLiteral(".bin");
        const platform::Item file(writeFile(folder + QLatin1Char('/') + fileName, randomBytes(c.size, 7)));

        QString shown;
        SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
            auto& w = static_cast<operations::CutSheet&>(s);
            controls(w).compress->click();
            controls(w).partSize->lineEdit()->selectAll();
            QTest::keyClicks(controls(w).partSize->lineEdit(), QLatin1String(c.partSize));
            shown = controls(w).partCount->text();
            confirmCut(s, QLatin1String(c.partSize), QLatin1String(c.password));
        });
        operations::requests().cutFiles({ file });
        ASSERT_EQ(started.size(), 1u) << name;
        ASSERT_TRUE(runTask(started.front())) << name;

        int parts = 0;
        joinParts(folder, fileName + QStringLiteral(".zip"), &parts);
        ASSERT_GT(parts, 0) << name;
        const QString prefix = languageText("CutLessThan", QString());
        ASSERT_TRUE(shown.startsWith(prefix)) << name << ": " << shown.toStdString();
        const int count = shown.mid(prefix.size()).toInt();
        EXPECT_LE(parts, count) << name;
        EXPECT_LE(count, parts + c.slack) << name;
    }
}

TEST_F(RequestTest, CutOfAFolderPacksItWithThePasswordTyped)
{
    const QString parent = freshFolder(QStringLiteral("cutdir"));
    const QByteArray x = randomBytes(1500000, 4), y = "inner";
    writeFile(parent + QStringLiteral("/photos/x.raw"), x);
    writeFile(parent + QStringLiteral("/photos/sub/y.txt"), y);
    const platform::Item photos(parent + QStringLiteral("/photos"));

    CutSheetSeen seen;
    QString count;
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        auto& w = static_cast<operations::CutSheet&>(s);
        seen.take(w);
        count = controls(w).partCount->text();
        confirmCut(s, QStringLiteral("1"), QStringLiteral("s3cret"));
    });
    operations::requests().cutFiles({ photos });

    EXPECT_EQ(seen.title, languageText("CutTitle", QStringLiteral("photos")));
    EXPECT_EQ(seen.size, languageText("CutNotAvailable")) << "a folder's size is not known before packing";
    // Nothing to count from before the folder is packed: no number, so no false one.
    EXPECT_EQ(count, languageText("CutNotAvailable"));
    EXPECT_TRUE(seen.ticked);
    EXPECT_FALSE(seen.tickable);

    ASSERT_EQ(started.size(), 1u);
    const engine::Task& task = *started.front();
    ASSERT_EQ(task.steps.size(), 2u);
    const auto* zip = stepAt<engine::ZipStep>(task, 0);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->archivePassword, QStringLiteral("s3cret"));
    EXPECT_EQ(task.pathNameId, photos.path()) << "no \".\" in the name";
    EXPECT_EQ(list.info.first()->name, QStringLiteral("photos"));

    ASSERT_TRUE(runTask(started.front()));
    const QString joined = writeFile(freshFolder(QStringLiteral("joined")) + QStringLiteral("/j.zip"),
        joinParts(parent, QStringLiteral("photos.zip")));
    EXPECT_EQ(zipListing(joined, QStringLiteral("s3cret")),
        hexLine(QStringLiteral("photos/sub/y.txt"), y) + hexLine(QStringLiteral("photos/x.raw"), x));
}

TEST_F(RequestTest, CompressOfAFileAndOfAFolderIsOneZipStep)
{
    struct Case {
        const char* item;
        const char* password;
        const char* archive;
        const char* sizeKey; // empty: the file's size text
    };
    const Case cases[] = {
        { "notes.txt", "", "notes.txt.zip", "" },
        { "docs", "pw", "docs.zip", "CompressNotAvailable" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        started.clear();
        const QString folder = freshFolder(QStringLiteral("compress"));
        const QByteArray content = randomBytes(300000, 5);
        const bool isFolder = QByteArray(c.sizeKey).size() > 0;
        const QString file = writeFile(
            folder + (isFolder ? QStringLiteral("/docs/inside.txt") : QStringLiteral("/notes.txt")), content);
        const platform::Item item(folder + QLatin1Char('/') + QLatin1String(c.item));

        QString title, size;
        SheetAnswerer answer(visibleCompressSheet, [&](operations::DialogWindow& s) {
            auto& w = static_cast<operations::CompressSheet&>(s);
            title = controls(w).heading->text();
            size = controls(w).size->text();
            confirmCompress(s, QLatin1String(c.password));
        });
        operations::requests().compressFiles({ item });

        EXPECT_EQ(title, languageText("CompressTitle", QLatin1String(c.item)));
        EXPECT_EQ(size, isFolder ? languageText(c.sizeKey) : core::formatByteString(content.size()));
        EXPECT_FALSE(operations::compressWindowExists());
        ASSERT_EQ(started.size(), 1u);
        const engine::Task& task = *started.front();
        ASSERT_EQ(task.steps.size(), 1u);
        const auto* zip = stepAt<engine::ZipStep>(task, 0);
        ASSERT_TRUE(zip);
        EXPECT_TRUE(zip->encoding);
        EXPECT_EQ(zip->archivePassword, QLatin1String(c.password));
        EXPECT_EQ(zip->performFolder, platform::Item(folder));
        ASSERT_EQ(list.info.size(), 1);
        EXPECT_EQ(list.info.first()->name, QLatin1String(c.item));
        EXPECT_EQ(list.info.first()->icon, engine::RowIcon::Compress);

        ASSERT_TRUE(runTask(started.front()));
        const QString entry = isFolder ? QStringLiteral("docs/inside.txt") : QStringLiteral("notes.txt");
        EXPECT_EQ(zipListing(folder + QLatin1Char('/') + QLatin1String(c.archive), QLatin1String(c.password)),
            hexLine(entry, content));
        EXPECT_TRUE(QFileInfo::exists(file)) << "packing leaves its input alone";
    }
}

// The glue request reads the chosen name's fields from the right: what steps it builds, and what the task
// finally makes, for the kinds of names a user meets.
TEST_F(RequestTest, GlueBuildsItsStepsFromTheNameAndJoinsTheParts)
{
    struct Case {
        const char* chosen;
        qint64 archives;
        const char* steps; // the kinds of the steps in running order
        const char* result; // the file the task finally makes; empty: nothing
    };
    const Case cases[] = {
        { "x.001", 2, "glue", "x" },
        { "x.zip.001", 0, "glue", "x.zip" },
        { "x.zip.001", 1, "glue unzip", "inside.txt" },
        { "x.zip.001", 2, "glue unzip", "inside.txt" },
        { "x.zip.001", 3, "glue", "x.zip" },
        { "data.001.002", 2, "glue glue", "data" },
        { "syslog.1.001", 2, "glue", "syslog.1" },
        { "a.zip", 2, "unzip", "inside.txt" },
        { "a.zip", 0, "", "" },
    };
    std::vector<desktop::DesktopCall> calls;
    ScopedDesktopRecorder recorder([&](const desktop::DesktopCall& call) { calls.push_back(call); });

    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 with archives %2").arg(QLatin1String(c.chosen)).arg(c.archives).toStdString());
        started.clear();
        calls.clear();
        app::kavelinApp().preferences()->archives = static_cast<core::ArchivesPreference>(c.archives);
        const QString folder = freshFolder(QStringLiteral("glue"));
        const QByteArray original = randomBytes(300000, 6);
        const QString chosen = QLatin1String(c.chosen);

        const QByteArray expected
            = writeSeriesToGlue(folder, chosen, original, QByteArray(c.steps).contains("unzip"));
        const platform::Item file(folder + QLatin1Char('/') + chosen);

        operations::requests().glueFile(file);
        EXPECT_TRUE(dialogs.fake->messages.isEmpty());
        EXPECT_TRUE(dialogs.fake->fileRequests.isEmpty()) << "a writable folder needs no chooser";
        ASSERT_EQ(started.size(), 1u);
        const engine::Task& task = *started.front();
        QStringList kinds;
        for (const auto& step : task.steps) {
            EXPECT_FALSE(step->encoding);
            EXPECT_EQ(step->performFolder, platform::Item(folder));
            if (const auto* glue = dynamic_cast<const engine::GlueStep*>(step.get())) {
                kinds << QStringLiteral("glue");
                EXPECT_EQ(glue->sourceFolder, platform::Item(folder));
            } else if (dynamic_cast<const engine::ZipStep*>(step.get())) {
                kinds << QStringLiteral("unzip");
            }
        }
        EXPECT_EQ(kinds.join(QLatin1Char(' ')), QLatin1String(c.steps));
        EXPECT_EQ(task.inputs, platform::ItemList { file });
        EXPECT_EQ(task.pathNameId, file.path().left(file.path().lastIndexOf(QLatin1Char('.')) + 1));
        ASSERT_EQ(list.info.size(), 1);
        EXPECT_EQ(list.info.first()->name, chosen.left(chosen.lastIndexOf(QLatin1Char('.'))));
        EXPECT_EQ(list.info.first()->icon, engine::RowIcon::Glue);

        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
        ASSERT_TRUE(runTask(started.front()));
        if (QByteArray(c.result).isEmpty()) {
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), before);
        } else {
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + QLatin1String(c.result)), expected);
        }
        // A joined archive is opened in its application only when the preference says so.
        const bool opened = std::any_of(
            calls.begin(), calls.end(), [](const auto& call) { return call.kind == QLatin1String("open"); });
        EXPECT_EQ(opened, c.archives == 3);
    }
}

// Items a request cannot take end it before any sheet or chooser shows, with an error that says why: gone,
// a name that is not UTF-8 (which the program only ever sees with U+FFFD in its place), no regular file or
// folder (told as a step tells it, never as a matter of permissions), or one it may not read.
TEST_F(RequestTest, ItemsThatCannotBeTakenAreRefusedBeforeAnythingShows)
{
    const QString folder = freshFolder(QStringLiteral("refuse"));
    const QString fifo = folder + QStringLiteral("/pipe.001");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    const platform::Item file(writeFile(folder + QStringLiteral("/ok.txt"), "x"));
    // Names whose bytes are not UTF-8, made as the file manager would show them to nobody.
    const QByteArray raw = QFile::encodeName(folder);
    const QByteArray badFile = raw
        + "/a\xff"
          "b.bin";
    const QByteArray badFolder = raw + "/d\xfe";
    ASSERT_EQ(::close(::open(badFile.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    ASSERT_EQ(::close(::open((badFolder + "/inside.bin").constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const QString replaced = QString(QChar::ReplacementCharacter);
    const QString socket = folder + QStringLiteral("/listening");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(QFile::encodeName(socket).size()), sizeof address.sun_path);
    std::strcpy(address.sun_path, QFile::encodeName(socket).constData());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const auto closeListener = qScopeGuard([&] { ::close(listener); });
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const QString linkToFifo = folder + QStringLiteral("/pipe.link");
    const QString dangling = folder + QStringLiteral("/dangling.bin");
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/nothing"), dangling));
    // What a step says about the same item when it meets it.
    const auto notRegular = [](const QString& path) {
        return languageText("AppErrorTaskFailed", path, languageText("AppErrorNotRegularFile"));
    };
    const QString permissions = languageText("AppErrorMissingPermissions");

    struct Refused {
        platform::ItemList items;
        QString error;
    };
    QList<Refused> refused = {
        { { platform::Item(fifo) }, notRegular(fifo) },
        { { platform::Item(QStringLiteral("/dev/null")) }, notRegular(QStringLiteral("/dev/null")) },
        { { file, platform::Item(fifo) }, notRegular(fifo) },
        { { platform::Item(socket) }, notRegular(socket) },
        { { platform::Item(linkToFifo) }, notRegular(linkToFifo) },
        { { platform::Item() }, permissions },
        { { platform::Item(dangling) }, permissions },
        { { platform::Item(folder + QStringLiteral("/missing.001")) },
            languageText("AppErrorItemGone", QStringLiteral("missing.001")) },
        { { file, platform::Item(folder + QStringLiteral("/gone/x.zip")) },
            languageText("AppErrorItemGone", QStringLiteral("x.zip")) },
        { { platform::Item(QFile::decodeName(badFile)) },
            languageText("AppErrorNameNotUsable", QStringLiteral("a") + replaced + QStringLiteral("b.bin")) },
        { { file, platform::Item(QFile::decodeName(badFolder + "/inside.bin")) },
            languageText("AppErrorNameNotUsable", QStringLiteral("d") + replaced) },
        // A name that holds the character itself, as UTF-8, is no such name.
        { { platform::Item(folder + QStringLiteral("/a") + replaced + QStringLiteral("c.bin")) },
            languageText("AppErrorItemGone", QStringLiteral("a") + replaced + QStringLiteral("c.bin")) },
    };
    // A file the user may not read; whoever may read everything (root) cannot have one.
    const QString unreadable = writeFile(folder + QStringLiteral("/secret.bin"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    if (::access(QFile::encodeName(unreadable).constData(), R_OK) != 0)
        refused.append({ { file, platform::Item(unreadable) }, permissions });
    int sheets = 0;
    SheetAnswerer cutSheets(visibleCutSheet, [&](operations::DialogWindow& s) {
        ++sheets;
        s.reject();
    });
    SheetAnswerer compressSheets(visibleCompressSheet, [&](operations::DialogWindow& s) {
        ++sheets;
        s.reject();
    });
    for (const auto& c : refused) {
        for (int request = 0; request < 3; ++request) {
            if (request == 2 && c.items.size() > 1) continue;
            dialogs.fake->messages.clear();
            if (request == 0) operations::requests().cutFiles(c.items);
            if (request == 1) operations::requests().compressFiles(c.items);
            if (request == 2) operations::requests().glueFile(c.items.first());
            EXPECT_EQ(errors(), QStringList { c.error })
                << request << " " << c.items.last().path().toStdString();
        }
    }
    EXPECT_EQ(sheets, 0);
    EXPECT_TRUE(dialogs.fake->fileRequests.isEmpty());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(list.info.isEmpty());
}

// A folder the program may not write to: the chooser asks for another one; a cancel ends silently, a
// chosen folder that cannot be written to either is refused, a writable one is used.
TEST_F(RequestTest, UnwritableOutputFolderAsksForAnother)
{
    const QString folder = freshFolder(QStringLiteral("ro"));
    const QString elsewhere = freshFolder(QStringLiteral("rw"));
    const platform::Item file(writeFile(folder + QStringLiteral("/movie.mkv"), randomBytes(1000, 7)));
    platform::setWritableTest([&](const QString& path) { return path == elsewhere; });
    SheetAnswerer answer(
        visibleCutSheet, [&](operations::DialogWindow& s) { confirmCut(s, QStringLiteral("100")); });

    dialogs.fake->fileAnswers = { {}, { folder }, { elsewhere } };
    operations::requests().cutFiles({ file }); // cancelled: nothing
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
    EXPECT_EQ(answer.shown, 0);
    operations::requests().cutFiles({ file }); // the same unwritable folder chosen again
    EXPECT_EQ(errors(), QStringList { languageText("AppErrorMissingPermissions") });
    EXPECT_EQ(answer.shown, 0);
    EXPECT_TRUE(started.empty());
    operations::requests().cutFiles({ file });
    EXPECT_EQ(answer.shown, 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front()->steps.front()->performFolder, platform::Item(elsewhere));
    ASSERT_EQ(dialogs.fake->fileRequests.size(), 3);
    EXPECT_EQ(dialogs.fake->fileRequests.first().parent, &mainWindow);
}

// A glue whose results must go elsewhere asks a second time for the folder holding the parts, which has
// to be the chosen part's own.
TEST_F(RequestTest, GlueFromAnUnwritableFolderConfirmsThePartsFolder)
{
    const QString folder = freshFolder(QStringLiteral("roparts"));
    const QString out = freshFolder(QStringLiteral("out"));
    const platform::Item part(writeFile(folder + QStringLiteral("/x.001"), "part one"));
    platform::setWritableTest([&](const QString& path) { return path == out; });

    struct Case {
        QList<QStringList> answers;
        QStringList errors;
        bool starts;
    };
    const Case cases[] = {
        { { {} }, {}, false }, // first chooser cancelled
        { { { out }, {} }, {}, false }, // second chooser cancelled
        { { { out }, { out } }, { languageText("AppErrorMissingParts") }, false }, // not the parts' folder
        { { { folder }, {} }, {}, true }, // the parts' folder itself
        { { { out }, { folder } }, {}, true },
    };
    for (const Case& c : cases) {
        started.clear();
        list.info.clear();
        dialogs.fake->messages.clear();
        dialogs.fake->fileRequests.clear();
        dialogs.fake->fileAnswers = c.answers;
        operations::requests().glueFile(part);
        EXPECT_EQ(errors(), c.errors);
        EXPECT_EQ(dialogs.fake->fileRequests.size(),
            c.answers.first() == QStringList { folder } ? 1 : qsizetype(c.answers.size()));
        ASSERT_EQ(started.size(), c.starts ? 1u : 0u);
        if (!c.starts) continue;
        const auto* glue = stepAt<engine::GlueStep>(*started.front(), 0);
        ASSERT_TRUE(glue);
        EXPECT_EQ(glue->sourceFolder, platform::Item(folder));
        EXPECT_EQ(glue->performFolder, platform::Item(c.answers.first().first()));
    }
}

// A source a running task works on: a cut or compress is refused after its sheet was confirmed, with the
// error naming the item; a glue ends silently. The refused request leaves no sheet behind.
TEST_F(RequestTest, SourceInUseIsRefused)
{
    const QString folder = freshFolder(QStringLiteral("inuse"));
    const platform::Item mkv(writeFile(folder + QStringLiteral("/movie.mkv"), randomBytes(5000, 8)));
    const platform::Item avi(writeFile(folder + QStringLiteral("/movie.avi"), randomBytes(7000, 9)));
    const platform::Item part(writeFile(folder + QStringLiteral("/movie.001"), randomBytes(10, 10)));
    const platform::Item plain(writeFile(folder + QStringLiteral("/other.txt"), randomBytes(3000, 11)));

    QStringList sizes;
    SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) {
        sizes << controls(s).size->text();
        confirmCut(s, QStringLiteral("100"));
    });
    SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) { confirmCompress(s); });

    operations::requests().cutFiles({ mkv }); // held back: its row stays, as while it runs
    ASSERT_EQ(started.size(), 1u);
    operations::requests().cutFiles({ avi });
    operations::requests().compressFiles({ avi });
    operations::requests().glueFile(part);
    EXPECT_EQ(errors(), QStringList(2, languageText("AppErrorFileInUse", QStringLiteral("movie.avi"))));
    EXPECT_EQ(cuts.shown, 2);
    EXPECT_EQ(compresses.shown, 1);
    EXPECT_FALSE(operations::cutWindowExists());
    EXPECT_FALSE(operations::compressWindowExists());
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(list.info.size(), 1);

    // The next request gets a new sheet counting only its own items.
    operations::requests().cutFiles({ plain });
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_EQ(sizes.last(), core::formatByteString(3000));
    EXPECT_EQ(started.size(), 2u);
}

// Sources that only look alike are no same source: folders without a "." in their names, and files below a
// folder whose name holds one (and a part named like that folder), each start while the others' tasks are
// held back.
TEST_F(RequestTest, UnrelatedSourcesDoNotRefuseEachOther)
{
    const QString folder = freshFolder(QStringLiteral("alike"));
    const auto made = [&](const char* name, const char* content) {
        return platform::Item(writeFile(folder + QLatin1Char('/') + QLatin1String(name), content));
    };
    const platform::Item project1 = made("Project 1/a.txt", "x").parent(),
                         project2 = made("Project 2/b.txt", "x").parent();
    const platform::Item notes = made("v1.0/notes", "x"), todo = made("v1.0/todo", "x"),
                         part = made("v1.001", "ab");

    SheetAnswerer cuts(
        visibleCutSheet, [&](operations::DialogWindow& s) { confirmCut(s, QStringLiteral("100")); });
    SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) { confirmCompress(s); });
    operations::requests().cutFiles({ project1 }); // held back: its row stays, as while it runs
    operations::requests().cutFiles({ project2 });
    operations::requests().compressFiles({ notes });
    operations::requests().cutFiles({ todo });
    operations::requests().glueFile(part);
    EXPECT_EQ(errors(), QStringList());
    EXPECT_EQ(started.size(), 5u);
}

// A series whose parts a running task still writes would be glued short: the glue is refused with the error
// naming the chosen part, as long as that task runs. Its parts come from a cut, or from a glue whose output
// is itself a part of the series (data.001 glued from data.001.001), known before that output exists.
TEST_F(RequestTest, SeriesARunningTaskStillWritesIsRefused)
{
    const QString folder = freshFolder(QStringLiteral("growing"));
    const QString source
        = writeFile(freshFolder(QStringLiteral("src")) + QStringLiteral("/movie.mkv"), "0123456789");

    // A cut into parts of two bytes, held on the worker when its third part has just been made: part 2 has
    // its name then (part 1 gets its name when the cut is over).
    std::atomic<bool> holding { false };
    std::atomic<bool> release { false };
    // Lets the worker go however the test ends, so that nothing waits for it for ever.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release = true; });
    auto cut = operations::newTask({ platform::Item(source) },
        engine::requestrules::pathNameId(platform::Item(source)), QStringLiteral("movie.mkv"),
        engine::RowIcon::None);
    cut->steps.push_back(engine::requestrules::cutStep(*cut, 2, platform::Item(folder)));
    cut->observer = testsupport::watchChunks([&](const platform::Item& part, qint64) {
        if (part.name() != QLatin1String("movie.mkv.003")) return;
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool cutFinished = false;
    cut->onFinished = [&] { cutFinished = true; };
    cut->run();
    ASSERT_TRUE(spinUntil([&] { return holding.load(); }));
    const platform::Item firstPart(folder + QStringLiteral("/movie.mkv.001"));
    const platform::Item secondPart(folder + QStringLiteral("/movie.mkv.002"));
    ASSERT_TRUE(QFileInfo::exists(secondPart.path()));
    operations::requests().glueFile(secondPart);
    EXPECT_EQ(errors(), QStringList { languageText("AppErrorFileInUse", QStringLiteral("movie.mkv.002")) });
    EXPECT_TRUE(started.empty());
    release = true;
    ASSERT_TRUE(spinUntil([&] { return cutFinished && core::WorkerThread::runningCount() == 0; }));
    cut->onFinished = nullptr;
    ASSERT_EQ(cut->result(), engine::Task::Outcome::Completed);

    // A glue of parts of parts, held back: its first step will write data.001.
    dialogs.fake->messages.clear();
    writeFile(folder + QStringLiteral("/data.001.001"), "ab");
    writeFile(folder + QStringLiteral("/data.001.002"), "cd");
    const platform::Item data2(writeFile(folder + QStringLiteral("/data.002"), "ef"));
    operations::requests().glueFile(platform::Item(folder + QStringLiteral("/data.001.001")));
    ASSERT_EQ(started.size(), 1u);
    operations::requests().glueFile(data2);
    EXPECT_EQ(errors(), QStringList { languageText("AppErrorFileInUse", QStringLiteral("data.002")) });
    EXPECT_EQ(started.size(), 1u);

    // Once those tasks are gone, both series are glued.
    started.clear();
    list.info.clear();
    dialogs.fake->messages.clear();
    operations::requests().glueFile(firstPart);
    operations::requests().glueFile(data2);
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(started.size(), 2u);
}

// Escape, the cancel button and a window-manager close all end a request without a task; each request
// starts from a new sheet.
TEST_F(RequestTest, SheetNotConfirmedEndsTheRequest)
{
    const QString folder = freshFolder(QStringLiteral("cancel"));
    const platform::Item file(writeFile(folder + QStringLiteral("/movie.mkv"), randomBytes(1000, 12)));
    const std::function<void(operations::DialogWindow&)> ends[] = {
        [](operations::DialogWindow& s) { QTest::keyClick(&s, Qt::Key_Escape); },
        [](operations::DialogWindow& s) { s.cancelButton->click(); },
        [](operations::DialogWindow& s) { s.close(); },
    };
    for (const auto& end : ends) {
        QPointer<operations::DialogWindow> cut, compress;
        bool freshCut = false, freshCompress = false;
        SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) {
            auto& w = static_cast<operations::CutSheet&>(s);
            freshCut = controls(w).password->text().isEmpty()
                && controls(w).partSize->currentText() == QLatin1String("100");
            QTest::keyClicks(controls(w).password, QStringLiteral("left over"));
            cut = &s;
            end(s);
        });
        SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) {
            freshCompress = controls(s).password->text().isEmpty();
            QTest::keyClicks(controls(s).password, QStringLiteral("left over"));
            compress = &s;
            end(s);
        });
        operations::requests().cutFiles({ file });
        operations::requests().compressFiles({ file });
        EXPECT_EQ(cuts.shown, 1);
        EXPECT_EQ(compresses.shown, 1);
        EXPECT_TRUE(freshCut);
        EXPECT_TRUE(freshCompress);
        EXPECT_FALSE(operations::cutWindowExists());
        EXPECT_FALSE(operations::compressWindowExists());
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

// The sheets come up window-modal over the main window.
TEST_F(RequestTest, SheetsAreWindowModalOverTheMainWindow)
{
    const platform::Item file(
        writeFile(freshFolder(QStringLiteral("modal")) + QStringLiteral("/f.bin"), "data"));
    bool cutModal = false, compressModal = false;
    // Framed as dialogs, with a close button and neither a minimise nor a maximise button.
    const auto dialogFrame = [](const QWidget& s) {
        return s.windowType() == Qt::Dialog && !desktop::hasMinimizeButton(&s) && !desktop::hasZoomButton(&s)
            && (s.windowFlags() & Qt::WindowCloseButtonHint);
    };
    bool cutFrame = false, compressFrame = false;
    SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) {
        cutModal = s.windowModality() == Qt::WindowModal && s.parentWidget() == &mainWindow;
        cutFrame = dialogFrame(s);
        s.reject();
    });
    SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) {
        compressModal = s.windowModality() == Qt::WindowModal && s.parentWidget() == &mainWindow;
        compressFrame = dialogFrame(s);
        s.reject();
    });
    operations::requests().cutFiles({ file });
    operations::requests().compressFiles({ file });
    EXPECT_TRUE(cutModal);
    EXPECT_TRUE(compressModal);
    EXPECT_TRUE(cutFrame);
    EXPECT_TRUE(compressFrame);
}

TEST(IsFileToGlue, PartFilesAndZipArchivesOnly)
{
    const QString folder = freshFolder(QStringLiteral("gluable"));
    for (const char* name : { "movie.mkv", "x.001", "x.1000", "movie.zip", "movie.ZIP", "x.01", "x.000",
             "x.051", "y.999", "y.1000", "y.9999999999" })
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    QDir().mkpath(folder + QStringLiteral("/folder.zip"));
    const struct {
        const char* name;
        bool glue;
    } cases[] = {
        { "movie.mkv", false }, { "x.001", true }, { "x.000", true }, { "x.051", true },
        { "movie.zip", true }, { "movie.ZIP", false }, { "x.01", false },
        { "x.1000", false }, // no x.999 beside it
        { "folder.zip", false }, { "y.1000", true },
        { "y.9999999999", false }, // too long for a part's number, even beside y.999
    };
    for (const auto& c : cases)
        EXPECT_EQ(operations::requests().isFileToGlue(
                      platform::Item(folder + QLatin1Char('/') + QLatin1String(c.name))),
            c.glue)
            << c.name;
}
