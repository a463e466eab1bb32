// Every writer (cut, glue, pack, unpack) on a disk that fails: full, broken, or refusing a file that large;
// at its first byte, in the middle, or when a file is completed. A full file system and a file size limit
// for real. And a task's last message: each file once, in words that fit what became of it.
#include "LanguageGuard.h"
#include "StepDoubles.h"
#include "TaskHarness.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/Runtime.h"
#include "engine/PartSeries.h"
#include "engine/RequestRules.h"
#include "engine/TaskFiles.h"
#include "engine/ZipStep.h"
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

using namespace testsupport;
using core::multilingual::languageText;
using Outcome = engine::Task::Outcome;

namespace {

QSet<QString> trashed()
{
    const QStringList names = entries(trashFiles());
    return QSet<QString>(names.begin(), names.end());
}

// What a writer reads, as made in its input folder: the files and their bytes.
struct Inputs {
    QHash<QString, QByteArray> files;
    QString chosen; // the item the task is given
};

// One writer: what it reads, and its task on that, writing into out.
struct Writer {
    const char* what;
    std::function<Inputs(const QString& in, const QString& name)> make;
    std::function<std::shared_ptr<engine::Task>(RecordingList&, const Inputs&, const QString& out)> task;
};

// A task on input with the step that make gives for it.
std::shared_ptr<engine::Task> taskOf(RecordingList& list, const QString& input,
    const std::function<std::unique_ptr<engine::TaskStep>(engine::Task&)>& make)
{
    auto task = newTask(list);
    task->inputs = { platform::Item(input) };
    task->steps.push_back(make(*task));
    return task;
}

// Three MiB and a bit in each writer, so that "the middle" (2.5 MiB) lies after something has its name
// where a writer names several files: part 2 of a cut, the first file of an unpack.
const Writer writers[] = {
    { "cut",
        [](const QString& in, const QString& name) {
            Inputs i;
            i.chosen = writeFile(in + QLatin1Char('/') + name, randomBytes(3 * MiB + 100, 1));
            i.files.insert(i.chosen, readFile(i.chosen));
            return i;
        },
        [](RecordingList& l, const Inputs& i, const QString& out) {
            return taskOf(l, i.chosen,
                [&](engine::Task& t) { return engine::requestrules::cutStep(t, MiB, platform::Item(out)); });
        } },
    { "glue",
        [](const QString& in, const QString& name) {
            Inputs i;
            for (int k = 1; k <= 3; ++k) {
                const QString part = writeFile(
                    in + QLatin1Char('/') + engine::partseries::partName(name, k), randomBytes(MiB + k, k));
                i.files.insert(part, readFile(part));
                if (k == 1) i.chosen = part;
            }
            return i;
        },
        [](RecordingList& l, const Inputs& i, const QString& out) {
            return taskOf(l, i.chosen, [&](engine::Task& t) {
                return engine::requestrules::glueStep(
                    t, platform::Item(i.chosen).parent(), platform::Item(out));
            });
        } },
    { "pack",
        [](const QString& in, const QString& name) {
            Inputs i;
            i.chosen = writeFile(in + QLatin1Char('/') + name, randomBytes(3 * MiB + 100, 2));
            i.files.insert(i.chosen, readFile(i.chosen));
            return i;
        },
        [](RecordingList& l, const Inputs& i, const QString& out) {
            return taskOf(l, i.chosen, [&](engine::Task& t) {
                return engine::requestrules::packStep(t, QString(), platform::Item(out));
            });
        } },
    { "unpack",
        [](const QString& in, const QString& name) {
            // Two files at the top: the entries go into a folder named after the archive.
            const QString source = freshFolder();
            writeFile(source + QStringLiteral("/a.bin"), randomBytes(2 * MiB, 3));
            writeFile(source + QStringLiteral("/b.bin"), randomBytes(2 * MiB, 4));
            Inputs i;
            i.chosen = in + QLatin1Char('/') + name + QStringLiteral(".zip");
            EXPECT_EQ(runForked({ "zip", "-q", "-0", i.chosen, "a.bin", "b.bin" }, source).code, 0);
            i.files.insert(i.chosen, readFile(i.chosen));
            return i;
        },
        [](RecordingList& l, const Inputs& i, const QString& out) {
            return taskOf(l, i.chosen,
                [&](engine::Task& t) { return engine::requestrules::unpackStep(t, platform::Item(out)); });
        } },
};

using WriteFaults = TaskTest;

// Whether message begins with the text of key, whatever stands for its placeholders other than the ones
// given in known (in their order; an empty one stands for anything).
bool beginsAsTextOf(const QString& message, const char* key, const QStringList& known)
{
    const QString any = QStringLiteral("\x01");
    QStringList values;
    for (int i = 0; i < 3; ++i)
        values << (known.value(i).isEmpty() ? any : known.value(i));
    QStringList fragments = languageText(key, values.at(0), values.at(1), values.at(2)).split(any);
    for (QString& fragment : fragments)
        fragment = QRegularExpression::escape(fragment);
    const QRegularExpression pattern(QStringLiteral("\\A") + fragments.join(QStringLiteral(".*")),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(message).hasMatch();
}

} // namespace

TEST_F(WriteFaults, EveryWriterEndsCleanlyOnADiskThatFails)
{
    const struct {
        const char* what;
        WriteFault fault;
        bool somethingNamed[4]; // by cut, glue, pack, unpack when the fault comes
    } faults[] = {
        { "full at the first byte", { ENOSPC, 0, false }, { false, false, false, true } },
        { "full in the middle", { ENOSPC, 5 * MiB / 2, false }, { true, false, false, true } },
        { "full when a file is completed", { ENOSPC, 0, true }, { false, false, false, true } },
        { "broken at the first byte", { EIO, 0, false }, { false, false, false, true } },
        { "broken in the middle", { EIO, 5 * MiB / 2, false }, { true, false, false, true } },
        { "broken when a file is completed", { EIO, 0, true }, { false, false, false, true } },
        { "file too large at the first byte", { EFBIG, 0, false }, { false, false, false, true } },
        { "file too large in the middle", { EFBIG, 5 * MiB / 2, false }, { true, false, false, true } },
        { "file too large when completed", { EFBIG, 0, true }, { false, false, false, true } },
    };
    // The reason, and the message's first words: a file too large for its disk is no full disk.
    const struct {
        int error;
        const char* reason;
        const char* message;
    } reasons[] = { { ENOSPC, "AppReasonNoSpace", "AppErrorTaskDiskFull" },
        { EIO, "AppReasonInputOutput", "AppErrorTaskFailed" },
        { EFBIG, "AppReasonFileTooLarge", "AppErrorTaskFileTooLarge" } };
    usePreferences(true);

    for (const auto& f : faults) {
        for (size_t w = 0; w < std::size(writers); ++w) {
            const Writer& writer = writers[w];
            SCOPED_TRACE(std::string(writer.what) + ", " + f.what);
            host->errors.clear();
            const QString in = freshFolder();
            const QString out = freshFolder();
            const Inputs inputs = writer.make(in, writer.what + tag());
            const QStringList inputNames = entries(in);
            const QSet<QString> trashBefore = trashed();
            RecordingList list;
            auto task = writer.task(list, inputs, out);
            writeOn(*task, f.fault);
            ASSERT_TRUE(runTask(task));

            EXPECT_EQ(task->result(), Outcome::Failed);
            // Nothing is left behind, no temporary either; the inputs are as they were.
            EXPECT_EQ(entries(out), QStringList());
            EXPECT_EQ(entries(in), inputNames);
            for (auto it = inputs.files.cbegin(); it != inputs.files.cend(); ++it)
                EXPECT_TRUE(readFile(it.key()) == it.value()) << it.key().toStdString();

            // What had its name when the disk failed: deleted when the disk is full, else in the trash.
            const platform::ItemList named = task->steps.front()->outputs;
            ASSERT_EQ(!named.isEmpty(), f.somethingNamed[w]);
            QSet<QString> namedNames;
            for (const platform::Item& item : named)
                namedNames.insert(item.name());
            const bool noSpace = f.fault.error != EIO;
            EXPECT_EQ(trashed() - trashBefore, noSpace ? QSet<QString>() : namedNames);

            ASSERT_EQ(host->errors.size(), 1);
            const QString message = host->errors.first();
            const char* reasonKey = nullptr;
            const char* messageKey = nullptr;
            for (const auto& r : reasons)
                if (r.error == f.fault.error) {
                    reasonKey = r.reason;
                    messageKey = r.message;
                }
            EXPECT_TRUE(message.contains(languageText(reasonKey))) << message.toStdString();
            EXPECT_FALSE(message.contains(QString::fromLocal8Bit(std::strerror(f.fault.error))))
                << message.toStdString();
            EXPECT_TRUE(beginsAsTextOf(message, messageKey, { noSpace ? out : QString() }))
                << message.toStdString();
            if (!named.isEmpty()) {
                EXPECT_TRUE(message.endsWith(
                    languageText(noSpace ? "AppErrorTaskFilesDeleted" : "AppErrorTaskFilesTrashed")))
                    << message.toStdString();
            }
        }
    }
}

TEST_F(WriteFaults, APackOnADiskThatFillsAtAnyOfItsBytesFailsAndNamesNothing)
{
    // Two small files, so that the disk can fill at each byte of the pack in turn: in a local header, in
    // the data, in the directory, in the end records. The first run that the disk lets end names a whole
    // archive.
    const QString folder = freshFolder() + QStringLiteral("/Packed");
    writeFile(folder + QStringLiteral("/a.txt"), QByteArray("text that deflates well, ").repeated(8));
    writeFile(folder + QStringLiteral("/b.bin"), randomBytes(30, 7));
    usePreferences(true);
    for (qint64 after = 0;; ++after) {
        SCOPED_TRACE("full after " + std::to_string(after) + " bytes");
        host->errors.clear();
        const QString out = freshFolder();
        RecordingList list;
        auto task = taskOf(list, folder, [&](engine::Task& t) {
            return engine::requestrules::packStep(t, QString(), platform::Item(out));
        });
        writeOn(*task, { ENOSPC, after, false });
        ASSERT_TRUE(runTask(task));
        if (task->result() == Outcome::Completed) {
            const QString archive = out + QStringLiteral("/Packed.zip");
            EXPECT_EQ(entries(out), QStringList { "Packed.zip" });
            const ToolResult unzip = runForked({ "unzip", "-tq", archive });
            EXPECT_EQ(unzip.code, 0) << unzip.output.toStdString();
            python(QStringLiteral("import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "assert z.testzip() is None and len(z.namelist()) == 2"),
                { archive });
            EXPECT_GT(after, readFile(archive).size() / 2) << "the disk was never full";
            break;
        }
        ASSERT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(entries(out), QStringList());
        ASSERT_EQ(host->errors.size(), 1);
        const QString message = host->errors.first();
        EXPECT_TRUE(message.startsWith(
            languageText("AppErrorTaskDiskFull", out, QStringLiteral("@")).section(u'@', 0, 0)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(languageText("AppReasonNoSpace"))) << message.toStdString();
        ASSERT_LT(after, 100000) << "the pack never ends";
    }
}

TEST_F(WriteFaults, APackStopsAtTheWriteThatFailed)
{
    // Deflated on the packing thread, so that the archive reaches the disk while its file is packed.
    const QByteArray threads = qgetenv("KAVELIN_ZIP_THREADS");
    qputenv("KAVELIN_ZIP_THREADS", "1");
    const struct {
        const char* what;
        qint64 firstSize;
        qint64 after; // bytes the disk takes
        bool inTheData; // else when the first file is finished
    } cases[] = {
        { "in the data of a large file", 3 * MiB, MiB / 2, true },
        { "when the first file is finished", 100 * 1000, 1000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString folder = freshFolder() + QStringLiteral("/Stops");
        writeFile(folder + QStringLiteral("/a.bin"), randomBytes(c.firstSize, 8));
        writeFile(folder + QStringLiteral("/b.bin"), randomBytes(100, 9));
        const QString out = freshFolder();
        struct Packed final : engine::StepObserver {
            QStringList entries; // the worker's, read once the task has ended
            void entryStarted(const QString& entry) override { entries.append(entry); }
        };
        const auto packed = std::make_shared<Packed>();
        RecordingList list;
        auto task = taskOf(list, folder, [&](engine::Task& t) {
            return engine::requestrules::packStep(t, QString(), platform::Item(out));
        });
        task->observer = packed;
        writeOn(*task, { ENOSPC, c.after, false });
        const bool ran = runTask(task);
        ASSERT_TRUE(ran);
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(entries(out), QStringList());
        EXPECT_EQ(host->errors.size(), 1);
        // Nothing more is read once the disk is full: not the rest of the file, nor the next one.
        EXPECT_EQ(packed->entries, QStringList { "Stops/a.bin" });
        const engine::TaskStep& step = *task->steps.front();
        if (c.inTheData) {
            EXPECT_LT(step.progress, step.progressMaximum / 2);
        }
    }
    qputenv("KAVELIN_ZIP_THREADS", threads);
}

TEST_F(WriteFaults, AFailedCutWhoseTrashIsRefusedNamesEachFileOnce)
{
    const QString in = freshFolder();
    const QString out = freshFolder();
    const Inputs inputs = writers[0].make(in, QStringLiteral("once.bin"));
    // No trash can be made: a file stands where the data folder should be.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = writeFile(freshFolder() + QStringLiteral("/not-a-folder"), "");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/share")));
    RecordingList list;
    auto task = writers[0].task(list, inputs, out);
    writeOn(*task, { EIO, 5 * MiB / 2, false });
    const bool ran = runTask(task);
    qputenv("XDG_DATA_HOME", dataHome);
    ASSERT_TRUE(ran);

    // Part 3 failed under its temporary and went; part 2 had its name and stays, named once in the list.
    EXPECT_EQ(entries(out), QStringList { "once.bin.002" });
    ASSERT_EQ(host->errors.size(), 1);
    const QString reason = blocker + QStringLiteral("/share: ") + languageText("AppReasonNotFolder");
    EXPECT_EQ(host->errors.first().toStdString(),
        (languageText("AppErrorTaskFailed", out + QStringLiteral("/once.bin.003"),
             languageText("AppReasonInputOutput"))
            + QStringLiteral("\n\n")
            + languageText("AppErrorTrashFailed",
                core::namedisplay::displayNames({ out + QStringLiteral("/once.bin.002") }, { reason })))
            .toStdString());
}

TEST_F(WriteFaults, ACutWhoseSyncFailsAfterSomePartsHaveNamesNamesNoMore)
{
    usePreferences(false); // a failed task trashes what it made whatever the preference says
    for (const bool hidden : { false, true }) {
        SCOPED_TRACE(hidden ? "hidden temporaries" : "unnamed temporaries");
        const QString in = freshFolder();
        const QString out = freshFolder();
        const QString name = QStringLiteral("synced%1.bin").arg(tag());
        const QString source = writeFile(in + QLatin1Char('/') + name, randomBytes(100 * 1024, 5));
        RecordingList list;
        auto task = taskOf(list, source,
            [&](engine::Task& t) { return engine::requestrules::cutStep(t, 1024, platform::Item(out)); });
        // What had names when the last part began: the sync that failed after it came with no part
        // written since, and whatever it was to make durable got no name.
        engine::TaskStep& step = *task->steps.front();
        step.writing.hiddenTemporaries = hidden;
        QStringList namedAtLastPart;
        task->observer = watchChunks([&](const platform::Item&, qint64 done) {
            if (done != 0) return;
            namedAtLastPart.clear();
            for (const QString& entry : entries(out))
                if (!engine::taskfiles::nameOfTemporary(entry)) namedAtLastPart.append(entry);
        });
        const QSet<QString> trashBefore = trashed();
        // The first sync once 50 KiB are written fails: some parts have names by then.
        writeOn(*task, { EIO, 50 * 1024, true });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_FALSE(namedAtLastPart.isEmpty());
        QSet<QString> named;
        for (const platform::Item& part : step.outputs)
            named.insert(part.name());
        EXPECT_EQ(named, QSet<QString>(namedAtLastPart.begin(), namedAtLastPart.end()));
        EXPECT_FALSE(named.contains(name + QStringLiteral(".050")));
        // What had its name went to the trash; nothing else is left.
        EXPECT_EQ(entries(out), QStringList());
        EXPECT_EQ(trashed() - trashBefore, named);
        ASSERT_EQ(host->errors.size(), 1);
        host->errors.clear();
    }
}

TEST_F(WriteFaults, AFileSizeLimitEndsEveryWriterAndIsToldInTheUsersLanguage)
{
    // A real limit: the writes fail with EFBIG, the archive writer's included, as they would with
    // "ulimit -f". The signal that the limit sends along would end the process, as it ends the program
    // unless it ignores it.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction before { };
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    loadShippedLanguage("02 de");
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        host->errors.clear();
        const QString in = freshFolder();
        const QString out = freshFolder();
        const Inputs inputs = writer.make(in, writer.what + tag());
        const QSet<QString> trashBefore = trashed();
        RecordingList list;
        auto task = writer.task(list, inputs, out);
        struct rlimit limit { };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        struct rlimit lower = limit;
        lower.rlim_cur = rlim_t(MiB / 2);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
        const bool ran = runTask(task);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ASSERT_TRUE(ran);

        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(entries(out), QStringList());
        EXPECT_EQ(trashed(), trashBefore);
        for (auto it = inputs.files.cbegin(); it != inputs.files.cend(); ++it)
            EXPECT_TRUE(readFile(it.key()) == it.value()) << it.key().toStdString();
        ASSERT_EQ(host->errors.size(), 1);
        const QString message = host->errors.first();
        EXPECT_TRUE(beginsAsTextOf(message, "AppErrorTaskFileTooLarge", { out })) << message.toStdString();
        EXPECT_TRUE(message.contains(languageText("AppReasonFileTooLarge"))) << message.toStdString();
        // Nothing of the system's or the zip facility's English.
        EXPECT_FALSE(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("archive could not"))) << message.toStdString();
    }
    ::sigaction(SIGXFSZ, &before, nullptr);
}

namespace {

// A tmpfs of 1 MiB (or as options say) mounted for the test, unmounted when it ends; empty when this run
// may not mount.
struct SmallDisk {
    explicit SmallDisk(const char* options = "size=1m")
        : mounted(runForked({ "mount", "-t", "tmpfs", "-o", options, "tmpfs", path }).code == 0)
    {
    }
    QString path = freshFolder(QStringLiteral("disk"));
    bool mounted;
    ~SmallDisk()
    {
        if (mounted) runForked({ "umount", path });
    }
    qint64 free() const
    {
        struct statvfs st;
        return ::statvfs(QFile::encodeName(path).constData(), &st) == 0
            ? qint64(st.f_bavail) * qint64(st.f_frsize)
            : -1;
    }
};

} // namespace

// An output folder that cannot be written to is what the message names, not a file that the writer only
// meant to make in it.
TEST_F(WriteFaults, AnOutputFolderThatCannotBeWrittenIsNamed)
{
    SmallDisk disk("ro,size=64m");
    if (!disk.mounted) GTEST_SKIP() << "this run may not mount a tmpfs (mount -t tmpfs needs root)";
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        host->errors.clear();
        const Inputs inputs = writer.make(freshFolder(), writer.what + tag());
        RecordingList list;
        auto task = writer.task(list, inputs, disk.path);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors,
            QStringList { languageText(
                "AppErrorTaskFolderNotWritable", disk.path, languageText("AppReasonReadOnly")) });
    }
}

TEST_F(WriteFaults, AFullFileSystemIsRefusedUpFrontOrLeftWithItsSpace)
{
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "this run may not mount a tmpfs (mount -t tmpfs needs root)";
    const qint64 free = disk.free();
    ASSERT_GT(free, 0);

    // Known sizes that do not fit: refused before anything is written.
    const struct {
        const char* what;
        int writer;
    } refused[] = { { "cut", 0 }, { "glue", 1 }, { "unpack", 3 } };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string("refused: ") + c.what);
        host->errors.clear();
        const QString in = freshFolder();
        const Inputs inputs = writers[c.writer].make(in, c.what + tag());
        const QSet<QString> trashBefore = trashed();
        RecordingList list;
        auto task = writers[c.writer].task(list, inputs, disk.path);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(entries(disk.path), QStringList());
        EXPECT_EQ(trashed(), trashBefore);
        qint64 needed = 0;
        for (auto it = inputs.files.cbegin(); it != inputs.files.cend(); ++it)
            needed += it.value().size();
        if (c.writer == 3) needed = 4 * MiB; // what the entries hold, not the archive
        ASSERT_EQ(host->errors.size(), 1);
        EXPECT_EQ(host->errors.first().toStdString(),
            languageText("AppErrorNotEnoughSpace", disk.path, core::formatByteString(needed),
                core::formatByteString(free))
                .toStdString());
    }

    // Sizes that fit, until every small file takes a whole page of the disk, or a size that nobody knows
    // beforehand: the disk fills on the way, and what was written is deleted.
    const struct {
        const char* what;
        std::function<std::shared_ptr<engine::Task>(RecordingList&, const QString& in)> task;
    } midway[] = {
        { "cut into 1000-byte parts",
            [&](RecordingList& l, const QString& in) {
                const QString source
                    = writeFile(in + QStringLiteral("/pages.bin"), randomBytes(free - 4096, 5));
                return taskOf(l, source, [&](engine::Task& t) {
                    return engine::requestrules::cutStep(t, 1000, platform::Item(disk.path));
                });
            } },
        { "pack",
            [&](RecordingList& l, const QString& in) {
                const QString source = writeFile(in + QStringLiteral("/big.bin"), randomBytes(2 * free, 6));
                return taskOf(l, source, [&](engine::Task& t) {
                    return engine::requestrules::packStep(t, QString(), platform::Item(disk.path));
                });
            } },
        { "unpack of many small files",
            [&](RecordingList& l, const QString& in) {
                const QString source = freshFolder();
                QStringList names;
                for (int k = 0; k < 400; ++k) {
                    names.append(QStringLiteral("f%1.bin").arg(k));
                    writeFile(source + QLatin1Char('/') + names.last(), randomBytes(2000, quint32(k)));
                }
                const QString archive = in + QStringLiteral("/small.zip");
                EXPECT_EQ(runForked(QStringList { "zip", "-q", "-0", archive } + names, source).code, 0);
                return taskOf(l, archive, [&](engine::Task& t) {
                    return engine::requestrules::unpackStep(t, platform::Item(disk.path));
                });
            } },
    };
    usePreferences(true);
    for (const auto& c : midway) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString in = freshFolder();
        RecordingList list;
        auto task = c.task(list, in);
        const QSet<QString> trashBefore = trashed();
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(entries(disk.path), QStringList());
        EXPECT_EQ(disk.free(), free);
        EXPECT_EQ(trashed(), trashBefore);
        ASSERT_EQ(host->errors.size(), 1);
        const QString message = host->errors.first();
        EXPECT_TRUE(message.startsWith(
            languageText("AppErrorTaskDiskFull", disk.path, QStringLiteral("@")).section(u'@', 0, 0)))
            << message.toStdString();
        EXPECT_TRUE(message.contains(languageText("AppReasonNoSpace"))) << message.toStdString();
    }
}

namespace {

// A step of the test's own that makes files, and ends as the case says.
class MakingStep : public engine::TaskStep {
public:
    using engine::TaskStep::TaskStep;
    QStringList outputNames;
    enum class End { Completes, StopsByItself, FailsAfterItsFiles } end = End::Completes;
    bool trashInputs = false;

protected:
    void decode() override { Work(); }
    void encode() override { Work(); }

private:
    void Work()
    {
        for (const QString& name : outputNames) {
            const platform::Item out = performFolder.child(name);
            writeFile(out.path(), "made");
            outputs.append(out);
        }
        if (end == End::StopsByItself) stop = true;
        if (end == End::FailsAfterItsFiles)
            throw engine::TaskError::system(performFolder.child(QStringLiteral("next")).path(), EIO);
        if (trashInputs) parentTask->filesToTrash.append(inputs);
    }
};

} // namespace

TEST_F(WriteFaults, TheLastMessageSaysWhatBecameOfTheFilesInWordsThatFit)
{
    const QString reasonOf = languageText("AppReasonNotFolder");
    const struct {
        const char* what;
        MakingStep::End end;
        bool trashRefused;
        bool trashInputs;
        QStringList made;
        // The message, from the output folder, the input and the trash's refusal.
        std::function<QString(const QString& out, const QString& input, const QString& refusal)> message;
    } cases[] = {
        { "failed after making files, which went to the trash", MakingStep::End::FailsAfterItsFiles, false,
            false, { "a.001" },
            [](const QString& out, const QString&, const QString&) {
                return languageText("AppErrorTaskFailed", out + QStringLiteral("/next"),
                           languageText("AppReasonInputOutput"))
                    + QLatin1Char(' ') + languageText("AppErrorTaskFilesTrashed");
            } },
        { "failed before making anything", MakingStep::End::FailsAfterItsFiles, false, false, {},
            [](const QString& out, const QString&, const QString&) {
                return languageText("AppErrorTaskFailed", out + QStringLiteral("/next"),
                    languageText("AppReasonInputOutput"));
            } },
        { "failed, and the trash refused what it made", MakingStep::End::FailsAfterItsFiles, true, false,
            { "b.001" },
            [](const QString& out, const QString&, const QString& refusal) {
                return languageText("AppErrorTaskFailed", out + QStringLiteral("/next"),
                           languageText("AppReasonInputOutput"))
                    + QStringLiteral("\n\n")
                    + languageText("AppErrorTrashFailed",
                        core::namedisplay::displayNames({ out + QStringLiteral("/b.001") }, { refusal }));
            } },
        { "stopped, and the trash refused what it made", MakingStep::End::StopsByItself, true, false,
            { "c.001" },
            [](const QString& out, const QString&, const QString& refusal) {
                return languageText("AppErrorTrashFailed",
                    core::namedisplay::displayNames({ out + QStringLiteral("/c.001") }, { refusal }));
            } },
        { "completed, and the trash refused the used-up input", MakingStep::End::Completes, true, true,
            { "d" },
            [](const QString&, const QString& input, const QString& refusal) {
                return languageText(
                    "AppErrorTrashUsedFailed", core::namedisplay::displayNames({ input }, { refusal }));
            } },
    };
    usePreferences(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        host->notes.clear();
        const QString out = freshFolder();
        const QString input = writeFile(freshFolder() + QStringLiteral("/input.bin"), "in");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString blocker = writeFile(freshFolder() + QStringLiteral("/not-a-folder"), "");
        if (c.trashRefused) qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/share")));
        RecordingList list;
        auto task = newTask(list);
        task->inputs = { platform::Item(input) };
        auto step = std::make_unique<MakingStep>(task.get());
        step->performFolder = platform::Item(out);
        step->outputNames = c.made;
        step->end = c.end;
        step->trashInputs = c.trashInputs;
        task->steps.push_back(std::move(step));
        const bool ran = runTask(task);
        qputenv("XDG_DATA_HOME", dataHome);
        ASSERT_TRUE(ran);
        // A task that did its work has a note, which does not say that the operation failed.
        const bool completed = c.end == MakingStep::End::Completes;
        const QStringList& shown = completed ? host->notes : host->errors;
        EXPECT_TRUE((completed ? host->errors : host->notes).isEmpty());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().toStdString(),
            c.message(out, input, blocker + QStringLiteral("/share: ") + reasonOf).toStdString());
    }
}
