/*
 * Tests the zip step of the task engine from outside: packing files and folders into archives, and
 * unpacking archives that other tools made, each time through a task built by the request rules
 * and run by the harness. The step's results are judged by readers that share no code with it:
 * unzip, 7z and python's zipfile, the last through small scripts kept in the harness's private
 * folder. An EntryWatch observer runs test code each time the step takes an entry on, so a test
 * can change the disk, press stop or sample progress at a known point. The Zip fixture gives each
 * test the host's error messages and the queue of answers that stands in for the password sheet.
 * Lists and folder trees are compared as joined text, so a failure prints them in full.
 */
#include "LanguageGuard.h"
#include "TaskHarness.h"
#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "engine/RequestRules.h"
#include "engine/StepObserver.h"
#include "engine/ZipStep.h"
#include "platform/Zip.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using Outcome = engine::Task::Outcome;
using PasswordAnswer = engine::PasswordAnswer;

extern char** environ;

namespace {

using core::multilingual::languageText;

// Lists of texts compared as one text, so that a failure shows them readably.
std::string joined(const QStringList& list)
{
    // The separator is a line of its own, so names that hold line ends stay apart: { "a", "b" }
    // gives "a\n--\nb", and an empty list gives an empty text.
    return list.join(QStringLiteral("\n--\n")).toStdString();
}

// Everything below root: files with their content, folders with a trailing "/", links marked as such
// (never followed).
using Tree = QMap<QString, QByteArray>;
// Calls itself for each folder, with prefix holding the path so far, so a nested file gets a key
// such as "Photos/Raw/b.cr2" relative to the first root.
Tree treeOf(const QString& root, const QString& prefix = {})
{
    Tree out;
    // Hidden brings in dot files such as ".hidden"; System brings in special files and dangling
    // links, so a fifo or a broken link left in a folder still shows up.
    for (const QFileInfo& fi : QDir(root).entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString rel = prefix + fi.fileName();
        // The link test comes first because QFileInfo::isDir follows links: a link to a folder
        // would otherwise be walked and its target's files listed as if they were below root.
        if (fi.isSymLink()) {
            out.insert(rel, "<link>");
        } else if (fi.isDir()) {
            // A folder gets a key with a trailing "/" and an empty value, so an empty folder still
            // appears and never matches an empty file of the same name.
            out.insert(rel + QLatin1Char('/'), {});
            // Every key of the sub-tree already carries the folder's prefix, so merging it cannot
            // overwrite an entry of this level.
            out.insert(treeOf(fi.filePath(), rel + QLatin1Char('/')));
        } else {
            out.insert(rel, readFile(fi.filePath()));
        }
    }
    return out;
}

// A readable account of a tree for failure messages: short contents as they are, long ones by size and hash.
std::string describe(const Tree& tree)
{
    QString s;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QByteArray& v = it.value();
        // Example: "hidden" is shown as it is, while a 1.5 MiB file shows as "1572864 bytes " and
        // the first 12 characters of its SHA-256.
        const QString content = v.size() <= 24
            ? QString::fromUtf8(v)
            : QStringLiteral("%1 bytes %2").arg(v.size()).arg(sha256(v).left(12));
        s += it.key() + QStringLiteral(" = ") + content + QLatin1Char('\n');
    }
    return s.toStdString();
}

// Python's zipfile: writes archives entry by entry from a description (names verbatim, so hostile ones
// too), and reports what an archive holds.
const char* MakeScript = R"(
import base64, json, sys, zipfile
plan = json.load(open(sys.argv[1]))

class Unseekable:
    # No tell or seek: zipfile then writes a data descriptor behind every entry.
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

# zipfile cuts a name at a NUL: such names are written with \x01 in its place and put right afterwards.
nul_names = set()
with open(sys.argv[2], 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw) if plan.get('stream') else raw, 'w') as z:
        for e in plan['entries']:
            name = e['name']
            if '\0' in name:
                nul_names.add(name)
                name = name.replace('\0', '\x01')
            info = zipfile.ZipInfo(name, date_time=(2021, 5, 4, 3, 2, 10))
            info.compress_type = zipfile.ZIP_DEFLATED if e.get('deflate') else zipfile.ZIP_STORED
            info.create_system = e.get('system', 3)
            if 'attr' in e: info.external_attr = e['attr']
            if 'extra' in e: info.extra = base64.b64decode(e['extra'])
            if 'file' in e: data = open(e['file'], 'rb').read()
            elif 'zeros' in e: data = bytes(e['zeros'])
            else: data = base64.b64decode(e.get('data', ''))
            z.writestr(info, data)

data = bytearray(open(sys.argv[2], 'rb').read())
for n in nul_names:
    data = data.replace(n.replace('\0', '\x01').encode(), n.encode())
for p in plan.get('patches', []):
    if 'method' in p:
        # The method field of the local header (offset 8) and of the central header (offset 10).
        name = p['name'].encode()
        for sig, at, name_at in ((b'PK\x03\x04', 8, 30), (b'PK\x01\x02', 10, 46)):
            i = data.find(sig)
            while i >= 0:
                if data[i + name_at:i + name_at + len(name)] == name:
                    data[i + at:i + at + 2] = p['method'].to_bytes(2, 'little')
                i = data.find(sig, i + 1)
    else:
        find, replace = base64.b64decode(p['find']), base64.b64decode(p['replace'])
        assert data.count(find) == 1
        data = data.replace(find, replace)
open(sys.argv[2], 'wb').write(data)
)";

// Prints one JSON object: the archive's comment and, in the order of its list of contents, each
// entry's name with the SHA-256 of its content. zipfile checks each entry's CRC as it reads it and
// raises on a wrong password, so damage or a wrong password ends the script with a non-zero exit
// code.
const char* CheckScript = R"(
import hashlib, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if len(sys.argv) > 2: z.setpassword(sys.argv[2].encode())
out = {'comment': z.comment.decode('utf-8'), 'entries': []}
for i in z.infolist():
    out['entries'].append([i.filename, hashlib.sha256(z.read(i)).hexdigest()])
print(json.dumps(out))
)";

// A wrong password that the first entry's check byte lets through (one in 256 does), found with
// python's own decrypter.
const char* LuckyScript = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); info = z.infolist()[0]
raw = open(sys.argv[1], 'rb').read(); at = info.header_offset
n = int.from_bytes(raw[at + 26:at + 28], 'little'); m = int.from_bytes(raw[at + 28:at + 30], 'little')
header = raw[at + 30 + n + m:at + 42 + n + m]
check = (info._raw_time >> 8) & 0xff if info.flag_bits & 8 else (info.CRC >> 24) & 0xff
for i in range(100000):
    if zipfile._ZipDecrypter(b'wrong%d' % i)(header)[11] == check:
        print('wrong%d' % i)
        break
)";

// The script is written only when its file is absent, so later calls with the same name reuse the
// file and only return its path.
QString script(const char* name, const char* body)
{
    const QString path = privateRoot() + QStringLiteral("/") + QLatin1String(name);
    if (!QFileInfo::exists(path)) writeFile(path, body);
    return path;
}

// One entry for python to write.
struct PyEntry {
    // Not explicit, so the tables below can list an entry as { name, data, deflate }; with only a
    // name and no data it becomes an empty entry, and a name ending in "/" a folder entry.
    PyEntry(const QString& n, const QByteArray& d = {}, bool deflated = false)
        : name(n)
        , data(d)
        , deflate(deflated)
    {
    }
    QString name;
    QByteArray data;
    bool deflate = false;
    QString file; // the content from this file instead
    // -1 means not set. pythonZip sends only one content source per entry, taking file first, then
    // zeros, then data, so setting two of them leaves the later one unused.
    qint64 zeros = -1; // or this many zero bytes
    qint64 attr = -1; // external attributes
    int system = 3; // the system it was made on: 3 Unix, 0 MS-DOS
    QByteArray extra; // extra fields, in the local and the central header
};
// Large contents go as a path: python reads the file itself, which keeps megabytes of base64 out
// of the JSON plan.
PyEntry fromFile(const QString& name, const QString& file, bool deflate)
{
    PyEntry e(name, {}, deflate);
    e.file = file;
    return e;
}
// Always deflated, so that for example 3 MiB of zeros make only a small archive.
PyEntry zeros(const QString& name, qint64 n)
{
    PyEntry e(name, {}, true);
    e.zeros = n;
    return e;
}
// A symbolic link as a Unix zip stores it: the target as content, the file type in the attributes.
PyEntry symlinkEntry(const QString& name, const QByteArray& target)
{
    PyEntry e(name, target);
    // 0120777 is the Unix st_mode of a symbolic link with every permission; Unix zips keep st_mode
    // in the upper 16 bits of the external attributes. The entry keeps system 3, so readers take
    // it as Unix attributes.
    e.attr = qint64(0120777) << 16;
    return e;
}
// Python writes the entries in the order given, then applies the patches one after another to the
// finished bytes.
struct PyArchive {
    PyArchive(const QList<PyEntry>& e = {}, const QList<QJsonObject>& p = {})
        : entries(e)
        , patches(p)
    {
    }
    QList<PyEntry> entries;
    QList<QJsonObject> patches;
    bool stream = false; // data descriptors
};

// The plan goes as JSON in a file beside the archive (archive name plus ".json"), python builds
// the archive from it, and the plan file is removed whatever the outcome. A failed run is reported
// with python's output, and the bool return lets callers stop with ASSERT_TRUE.
bool pythonZip(const QString& archive, const PyArchive& a)
{
    QJsonArray list;
    for (const PyEntry& e : a.entries) {
        QJsonObject o { { "name", e.name }, { "deflate", e.deflate } };
        // Base64 carries arbitrary bytes through JSON, which holds only text; the name goes as a
        // JSON string, so a NUL in it reaches python intact.
        if (!e.file.isEmpty())
            o.insert("file", e.file);
        else if (e.zeros >= 0)
            o.insert("zeros", e.zeros);
        else
            o.insert("data", QString::fromLatin1(e.data.toBase64()));
        // The attributes are sent only when set, so that otherwise zipfile keeps its own default;
        // the system is always sent, 3 unless changed.
        if (e.attr >= 0) o.insert("attr", e.attr);
        o.insert("system", e.system);
        if (!e.extra.isEmpty()) o.insert("extra", QString::fromLatin1(e.extra.toBase64()));
        list.append(o);
    }
    QJsonArray patches;
    for (const QJsonObject& p : a.patches)
        patches.append(p);
    const QJsonObject plan { { "entries", list }, { "stream", a.stream }, { "patches", patches } };
    const QString planFile = writeFile(archive + QStringLiteral(".json"), QJsonDocument(plan).toJson());
    const ToolResult r
        = runForked({ "/usr/bin/python3", script("make_zip.py", MakeScript), planFile, archive });
    QFile::remove(planFile);
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    return r.code == 0;
}

// A find and replace over the finished archive. MakeScript asserts that the find bytes occur
// exactly once, so the text to damage must be unique in the archive. Changing one byte of stored
// content leaves the headers intact but makes the CRC no longer match.
QJsonObject patchBytes(const QByteArray& find, const QByteArray& replace)
{
    return { { "find", QString::fromLatin1(find.toBase64()) },
        { "replace", QString::fromLatin1(replace.toBase64()) } };
}

// Checks an archive we wrote with the three independent readers: the entries in order with every byte,
// the comment, and with a password that a wrong one is refused.
void checkArchive(
    const QString& archive, const QList<QPair<QString, QByteArray>>& expected, const QString& password = {})
{
    SCOPED_TRACE(archive.toStdString());
    // "-t" makes unzip test every entry, checking its CRC, without extracting anything.
    QStringList unzip = { "unzip", "-t" };
    if (!password.isEmpty()) unzip << "-P" << password;
    // The archive is appended to the argument list here, after any -P option.
    const ToolResult u = runForked(unzip << archive);
    EXPECT_EQ(u.code, 0) << u.output.toStdString();

    const ToolResult z = runForked({ "7z", "t", QStringLiteral("-p") + password, archive });
    EXPECT_EQ(z.code, 0) << z.output.toStdString();
    // A warning counts as a failure too, so an archive that 7z accepts only with complaints does
    // not pass.
    EXPECT_FALSE(z.output.contains("WARNING")) << z.output.toStdString();
    EXPECT_TRUE(z.output.contains("Everything is Ok")) << z.output.toStdString();

    QStringList py = { "/usr/bin/python3", script("check_zip.py", CheckScript), archive };
    if (!password.isEmpty()) py << password;
    const ToolResult p = runForked(py);
    // ASSERT rather than EXPECT: without python's output there is no JSON to compare below.
    ASSERT_EQ(p.code, 0) << p.output.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(p.output).object();
    // Every archive the pack step writes carries this fixed comment, so a wrong or missing comment
    // fails here.
    EXPECT_EQ(o.value("comment").toString(), QStringLiteral("Created by Kavelin"));
    QStringList names, wanted;
    const QJsonArray list = o.value("entries").toArray();
    for (const QJsonValue& v : list)
        names.append(v.toArray().at(0).toString());
    for (const auto& e : expected)
        wanted.append(e.first);
    // Only once names and count agree in order may the loop below pair each listed entry with
    // expected by index.
    ASSERT_EQ(joined(names), joined(wanted));
    for (qsizetype i = 0; i < list.size(); ++i)
        EXPECT_EQ(list.at(i).toArray().at(1).toString(), sha256(expected.at(i).second))
            << names.at(i).toStdString();

    if (password.isEmpty()) return;
    // Only the password with "x" appended is tried: each of the three readers must exit with a
    // non-zero code.
    const QString wrong = password + QStringLiteral("x");
    EXPECT_NE(runForked({ "unzip", "-t", "-P", wrong, archive }).code, 0);
    EXPECT_NE(runForked({ "7z", "t", QStringLiteral("-p") + wrong, archive }).code, 0);
    EXPECT_NE(runForked({ "/usr/bin/python3", script("check_zip.py", CheckScript), archive, wrong }).code, 0);
}

// The tasks of this file put the zip step first; the static_cast relies on that and checks
// nothing.
engine::ZipStep& stepOf(const std::shared_ptr<engine::Task>& task)
{
    return static_cast<engine::ZipStep&>(*task->steps.at(0));
}

// Adds each input as an item and one step writing to out: packStep, which takes the password, when
// encode is set, else unpackStep, which takes none and asks the host when an archive needs one.
std::shared_ptr<engine::Task> zipTask(RecordingList& list, const QStringList& inputs, const QString& out,
    bool encode, const QString& password = {})
{
    auto task = newTask(list);
    for (const QString& i : inputs)
        task->inputs.append(platform::Item(i));
    task->steps.push_back(encode ? engine::requestrules::packStep(*task, password, platform::Item(out))
                                 : engine::requestrules::unpackStep(*task, platform::Item(out)));
    return task;
}

// Runs a function of the test on the worker each time the task's step takes an entry on, where the step
// holds nothing open that a change of the disk or a stop could not meet.
class EntryWatch final : public engine::StepObserver {
public:
    explicit EntryWatch(std::function<void(const QString& entry)> onEntry)
        : m_onEntry(std::move(onEntry))
    {
    }
    // The name given is the entry's name inside the archive, such as "Busy/3.bin", which is what
    // the tests below compare against.
    void entryStarted(const QString& name) override { m_onEntry(name); }

private:
    std::function<void(const QString& entry)> m_onEntry;
};

// Replaces the task's observer, so only the last watch set on a task runs.
void watchEntries(engine::Task& task, std::function<void(const QString& entry)> onEntry)
{
    task.observer = std::make_shared<EntryWatch>(std::move(onEntry));
}

// As if the user had typed the password and pressed the sheet's action button.
PasswordAnswer typed(const QString& password)
{
    return { engine::PasswordAnswer::Button::Action, password };
}

class Zip : public TaskTest {
protected:
    // A copy of the host's list, read after the task has run; tests clear host->errors before each
    // case because the host outlives the cases.
    QStringList messages() const { return host->errors; }

    // The password question: answers from the queue, then Cancel; notes the texts of each question.
    QList<PasswordAnswer>& answers = host->passwordAnswers;
    // References into the host, not copies: assigning answers or clearing titles acts on the lists
    // the host itself uses.
    QStringList& titles = host->passwordTitles;
    QStringList& sheetMessages = host->passwordMessages;
};

// ---------------------------------------------------------------------------------------------- packing

TEST_F(Zip, PackNamesTheArchiveAndItsEntries)
{
    // Each file is written with its own relative path as content, so the expected entries below
    // pair each name with its own bytes.
    const struct {
        const char* what;
        QStringList files; // made below the input folder, content = name
        QStringList inputs;
        QStringList present; // already in the output folder
        const char* archive;
        QStringList entries;
    } cases[] = {
        { "one file", { "report.pdf" }, { "report.pdf" }, {}, "report.pdf.zip", { "report.pdf" } },
        { "name taken: counted before the first dot", { "report.pdf" }, { "report.pdf" },
            { "report.pdf.zip" }, "report 1.pdf.zip", { "report.pdf" } },
        { "a folder", { "Photos/a.jpg", "Photos/Raw/b.cr2" }, { "Photos" }, {}, "Photos.zip",
            { "Photos/Raw/b.cr2", "Photos/a.jpg" } },
        { "two files of one folder, in input order", { "a.txt", "b.txt" }, { "b.txt", "a.txt" }, {},
            "Archive.zip", { "b.txt", "a.txt" } },
        { "files of two folders: the root is the common folder", { "y/z/b.txt", "x/a.txt" },
            { "y/z/b.txt", "x/a.txt" }, {}, "Archive.zip", { "y/z/b.txt", "x/a.txt" } },
    };
    // Fresh input and output folders per case, so a name can only be taken by the case's own
    // present files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString in = freshFolder();
        const QString out = freshFolder();
        for (const QString& f : c.files)
            writeFile(in + QLatin1Char('/') + f, f.toUtf8());
        for (const QString& p : c.present)
            writeFile(out + QLatin1Char('/') + p, "older");
        QStringList inputs;
        for (const QString& i : c.inputs)
            inputs.append(in + QLatin1Char('/') + i);
        RecordingList list;
        auto task = zipTask(list, inputs, out, true);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        const QString archive = out + QLatin1Char('/') + QLatin1String(c.archive);
        // The step hands on exactly one output, the archive, under the name the case expects.
        EXPECT_EQ(joined(pathsOf(stepOf(task).outputs)), joined(QStringList { archive }));
        QStringList made = c.present;
        made.append(QLatin1String(c.archive));
        made.sort();
        // The output folder holds the present files and the archive and nothing else, so no
        // temporary file may be left behind.
        EXPECT_EQ(joined(entries(out)), joined(made));
        EXPECT_TRUE(messages().isEmpty());
        // In the folder case the entries are listed with "Photos/Raw/b.cr2" before "Photos/a.jpg":
        // in byte order an upper-case R comes before a lower-case a.
        QList<QPair<QString, QByteArray>> expected; // every file holds its own path
        for (const QString& e : c.entries)
            expected.append({ e, e.toUtf8() });
        checkArchive(archive, expected);
    }
}

TEST_F(Zip, PackTakesRegularFilesAndLinksToThemAndReportsTheRest)
{
    // Once without a password and once with one that has a character outside ASCII, which the
    // three readers must all accept.
    for (const QString& password : { QString(), QStringLiteral("pässword") }) {
        SCOPED_TRACE(password.toStdString());
        host->errors.clear();
        const QString in = freshFolder();
        const QString photos = in + QStringLiteral("/Photos");
        const QByteArray a = randomBytes(MiB + MiB / 2, 1);
        const QByteArray b = randomBytes(2 * MiB, 2);
        writeFile(photos + QStringLiteral("/a.jpg"), a);
        writeFile(photos + QStringLiteral("/Raw/b.cr2"), b);
        writeFile(photos + QStringLiteral("/.hidden"), "hidden");
        writeFile(in + QStringLiteral("/target.txt"), "the link's target");
        QDir().mkpath(photos + QStringLiteral("/Empty"));
        const QByteArray p = QFile::encodeName(photos);
        // The link's relative target resolves from Photos to in/target.txt, a regular file outside
        // the packed folder; it is packed under the link's name with the target's content.
        ASSERT_EQ(::symlink("../target.txt", p + "/link.txt"), 0);
        ASSERT_EQ(::symlink("/nonexistent/target", p + "/dangling"), 0);
        // A link to a folder, the dangling link, the fifo and the name that is not UTF-8 are the
        // four names the message must list.
        ASSERT_EQ(::symlink("Raw", p + "/folderlink"), 0);
        ASSERT_EQ(::mkfifo(p + "/fifo", 0644), 0);
        const int bad = ::open(p + "/bad\xff.txt", O_CREAT | O_WRONLY, 0644); // not UTF-8
        ASSERT_GE(bad, 0);
        ::close(bad);

        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { photos }, out, true, password);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(list.statuses.last(), languageText("MainStatusPackZip"));
        // Everything that cannot be packed is told in one message at the end, in byte order of the names.
        EXPECT_EQ(joined(messages()),
            joined({ languageText("AppErrorReadFiles",
                QStringList { photos + QStringLiteral("/bad\uFFFD.txt"), photos + QStringLiteral("/dangling"),
                    photos + QStringLiteral("/fifo"), photos + QStringLiteral("/folderlink") }
                    .join(QLatin1Char('\n'))) }));

        // Two units per started MiB of every file packed; one more for each file of whole MiB (its empty
        // last slice).
        EXPECT_EQ(stepOf(task).progressMaximum, 2 + 4 + 4 + 2);
        // Worked numbers: .hidden counts 2, Raw/b.cr2 (2 MiB) 4, a.jpg (1.5 MiB, two started MiB)
        // 4 and link.txt 2, so the maximum is 12. b.cr2 ends exactly on a MiB, so its empty last
        // slice adds 1 and progress reaches 13.
        EXPECT_EQ(stepOf(task).progress, 2 + 5 + 4 + 2);
        // The expected list holds no folder entries, so neither "Photos/Raw/" nor the empty folder
        // may appear as an entry; the link appears as a plain file.
        checkArchive(out + QStringLiteral("/Photos.zip"),
            { { "Photos/.hidden", "hidden" }, { "Photos/Raw/b.cr2", b }, { "Photos/a.jpg", a },
                { "Photos/link.txt", "the link's target" } },
            password);
        // The test folder's own clean-up cannot list this name.
        ::unlink(p + "/bad\xff.txt");
    }
}

// The output folder is the folder being packed, so Self.zip comes into being inside it while it is
// read; it must not become an entry of itself.
TEST_F(Zip, ArchiveIsNeverPackedIntoItself)
{
    const QString folder = freshFolder() + QStringLiteral("/Self");
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    RecordingList list;
    auto task = zipTask(list, { folder }, folder, true);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_TRUE(messages().isEmpty());
    checkArchive(folder + QStringLiteral("/Self.zip"), { { "Self/a.txt", "a" } });
}

TEST_F(Zip, StopWhilePackingLeavesNoArchive)
{
    // Once 3.bin is open, 4.bin goes; once 6.bin is open, the row's stop button is pressed (on the main
    // thread, as the user would): the step stops after its next chunk. A stopped task tells nothing about
    // what it left out.
    const QString folder = freshFolder() + QStringLiteral("/Busy");
    // Six files of 2 MiB each; the fifo's name sorts between 4.bin and 6.bin.
    for (const char* n : { "1.bin", "2.bin", "3.bin", "4.bin", "6.bin", "7.bin" })
        writeFile(folder + QLatin1Char('/') + QLatin1String(n), randomBytes(2 * MiB, 5));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/5.fifo")).constData(), 0644), 0);
    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { folder }, out, true);
    watchEntries(*task, [&](const QString& entry) {
        if (entry == QLatin1String("Busy/3.bin")) QFile::remove(folder + QStringLiteral("/4.bin"));
        // list.cancelRow(0) is called through core::MainThreadCall, as a stop pressed in the user
        // interface would be.
        if (entry == QLatin1String("Busy/6.bin")) core::MainThreadCall click([&] { list.cancelRow(0); });
    });
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Cancelled);
    // Neither the removed 4.bin nor the fifo appears in a message.
    EXPECT_EQ(joined(messages()), "");
    // The unfinished archive went with its temporary: in the trash, under its name, it would pass for the
    // whole one.
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_FALSE(inTrash(QStringLiteral("Busy.zip")));
    EXPECT_TRUE(stepOf(task).outputs.isEmpty());
    // 1.bin, 2.bin and 3.bin whole (two chunks, three slices each), one chunk of 6.bin, nothing of 7.bin.
    EXPECT_EQ(stepOf(task).progress, 5 + 5 + 5 + 2);
    // The maximum is taken before anything is packed: six .bin files at 4 units each, 4.bin
    // included though it is gone by then, and the fifo counts for nothing.
    EXPECT_EQ(stepOf(task).progressMaximum, 6 * 4);
}

TEST_F(Zip, FileThatGrowsWhilePackedFailsTheTask)
{
    usePreferences(true);
    for (const QString& password : { QString(), QStringLiteral("pw") }) {
        SCOPED_TRACE(password.toStdString());
        host->errors.clear();
        const QString file
            = writeFile(freshFolder() + QStringLiteral("/growing.bin"), randomBytes(3 * MiB, 3));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { file }, out, true, password);
        // The file grows once the step has taken its size, before its first chunk is read.
        bool grown = false;
        // Runs once per entry; with one file the 1000 bytes are appended once, after the size is
        // known and before any data is read.
        watchEntries(*task, [&](const QString&) {
            QFile f(file);
            grown = f.open(QIODevice::Append) && f.write(QByteArray(1000, 'x')) == 1000;
        });
        ASSERT_TRUE(runTask(task));
        ASSERT_TRUE(grown);
        EXPECT_EQ(task->result(), Outcome::Failed);
        ASSERT_EQ(messages().size(), 1);
        // The expected text is cut at the "@" that stands for the reason, so only the fixed
        // beginning with the file's path is compared, whatever reason follows.
        EXPECT_TRUE(messages().first().startsWith(
            languageText("AppErrorTaskFailed", file, QStringLiteral("@")).section(u'@', 0, 0)))
            << messages().first().toStdString();
        EXPECT_TRUE(entries(out).isEmpty());
    }
}

// -------------------------------------------------------------------------------------------- unpacking

TEST_F(Zip, UnpacksArchivesOfOtherToolsByteForByte)
{
    const QString source = freshFolder();
    const QString top = source + QStringLiteral("/top");
    writeFile(top + QStringLiteral("/a.txt"), QByteArray("plain text\n").repeated(5000));
    writeFile(top + QStringLiteral("/sub/b.bin"), randomBytes(MiB + MiB / 2, 9));
    writeFile(top + QStringLiteral("/.hidden"), "h");
    writeFile(top + QStringLiteral("/zero.txt"), "");
    writeFile(top + QStringLiteral("/Ünïcødé ✓.txt"), "non-ASCII");
    QDir().mkpath(top + QStringLiteral("/empty"));
    // Taken from the source folder itself, so every unpacked tree must equal the files the
    // archives were made from, folders and empty files included.
    const Tree expected = treeOf(source);

    // The python plan lists the folder entries explicitly and mixes stored and deflated entries;
    // b.bin is stored.
    PyArchive py;
    py.entries = {
        { "top/" },
        { "top/.hidden", "h", true },
        fromFile("top/a.txt", top + QStringLiteral("/a.txt"), true),
        { "top/empty/" },
        { "top/sub/" },
        fromFile("top/sub/b.bin", top + QStringLiteral("/sub/b.bin"), false),
        { "top/zero.txt" },
        { "top/Ünïcødé ✓.txt", "non-ASCII", true },
    };
    PyArchive streamed = py;
    streamed.stream = true;

    const struct {
        const char* what;
        std::function<bool(const QString& archive)> make;
        const char* password;
    } cases[] = {
        { "zip -r",
            [&](const QString& a) {
                // The tool runs in source, so the entries are named from "top" on.
                return runForked({ "zip", "-q", "-r", a, "top" }, source).code == 0;
            },
            "" },
        { "zip -r -e",
            [&](const QString& a) {
                return runForked({ "zip", "-q", "-r", "-e", "-P", "pw", a, "top" }, source).code == 0;
            },
            "pw" },
        { "7z ZipCrypto",
            [&](const QString& a) {
                return runForked({ "7z", "a", "-tzip", "-ppw", "-mem=ZipCrypto", a, "top" }, source).code
                    == 0;
            },
            "pw" },
        { "python, seekable", [&](const QString& a) { return pythonZip(a, py); }, "" },
        { "python, data descriptors", [&](const QString& a) { return pythonZip(a, streamed); }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        titles.clear();
        const QString archive = freshFolder() + QStringLiteral("/top.zip");
        ASSERT_TRUE(c.make(archive));
        const QString password = QLatin1String(c.password);
        // One answer is queued: a second question would find the queue empty.
        if (!password.isEmpty()) answers = { typed(password) };
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(describe(treeOf(out)), describe(expected));
        // Compared again directly, because describe shortens contents over 24 bytes to a size and
        // part of a hash.
        EXPECT_TRUE(treeOf(out) == expected);
        // One question for the whole archive.
        EXPECT_EQ(titles.size(), password.isEmpty() ? 0 : 1);
        // The bar counts the archive's bytes that the entries take up, and is full at the end.
        EXPECT_GT(stepOf(task).progressMaximum, 3 * MiB / 2);
        // The bar never counts more than the archive's own size, and more than 1.5 MiB because
        // b.bin alone takes that much.
        EXPECT_LE(stepOf(task).progressMaximum, QFileInfo(archive).size());
        EXPECT_EQ(stepOf(task).progress, stepOf(task).progressMaximum);
        EXPECT_EQ(list.statuses.last(), languageText("MainStatusUnpackZip"));
        EXPECT_TRUE(pathsOf(stepOf(task).outputs).contains(out + QStringLiteral("/top")));
        EXPECT_TRUE(QFileInfo::exists(archive)); // the preference keeps it
    }
}

TEST_F(Zip, TopLevelOfTheArchiveDecidesWhereItGoes)
{
    // Shorthand for an entry with a name and content, stored.
    const auto e = [](const char* name, const char* data = "") {
        return PyEntry(QString::fromUtf8(name), QByteArray(data));
    };
    const struct {
        const char* what;
        const char* archive;
        bool archiveInOutput;
        QList<PyEntry> content;
        Tree present;
        Tree after;
    } cases[] = {
        { "one file at the top", "one.zip", false, { e("a.txt", "A") }, {}, { { "a.txt", "A" } } },
        { "two files at the top", "photos.zip", false, { e("a.txt", "A"), e("b.txt", "B") }, {},
            { { "photos/", "" }, { "photos/a.txt", "A" }, { "photos/b.txt", "B" } } },
        { "two files, the archive's name taken", "photos.zip", false, { e("a.txt", "A"), e("b.txt", "B") },
            { { "photos/", "" }, { "photos/x", "X" } },
            { { "photos/", "" }, { "photos/x", "X" }, { "photos 1/", "" }, { "photos 1/a.txt", "A" },
                { "photos 1/b.txt", "B" } } },
        { "one folder at the top", "t.zip", false, { e("top/a", "A"), e("top/b", "B") }, {},
            { { "top/", "" }, { "top/a", "A" }, { "top/b", "B" } } },
        { "one folder at the top, its name taken", "t.zip", false, { e("top/a", "A"), e("top/b", "B") },
            { { "top/", "" }, { "top/old", "O" } },
            { { "top/", "" }, { "top/old", "O" }, { "top 1/", "" }, { "top 1/a", "A" },
                { "top 1/b", "B" } } },
        { "a file of that name exists", "a.zip", false, { e("a.txt", "A") }, { { "a.txt", "old" } },
            { { "a.txt", "old" }, { "a 1.txt", "A" } } },
        { "Finder's files do not count", "mac.zip", false,
            { e("top/a.txt", "A"), e("__MACOSX/"), e("__MACOSX/top/._a.txt", "fork"), e(".DS_Store", "ds"),
                e("._top", "fork") },
            {}, { { ".DS_Store", "ds" }, { "._top", "fork" }, { "top/", "" }, { "top/a.txt", "A" } } },
        { "names that merely begin like the resource forks' folder are the user's", "notes.zip", false,
            { e("report.txt", "R"), e("__MACOSX_notes.txt", "N"), e("__MACOSX2/readme.txt", "M"),
                e("__MACOSX/"), e("__MACOSX/._report.txt", "fork") },
            {},
            { { "notes/", "" }, { "notes/report.txt", "R" }, { "notes/__MACOSX_notes.txt", "N" },
                { "notes/__MACOSX2/", "" }, { "notes/__MACOSX2/readme.txt", "M" } } },
        { "only the last field of the name goes", "backup.2020.zip", false, { e("a", "A"), e("b", "B") }, {},
            { { "backup.2020/", "" }, { "backup.2020/a", "A" }, { "backup.2020/b", "B" } } },
        { "a name without a dot, beside the archive", "data", true, { e("a", "A"), e("b", "B") }, {},
            { { "data", "<archive>" }, { "data 1/", "" }, { "data 1/a", "A" }, { "data 1/b", "B" } } },
        { "a file and a folder of one name", "clash.zip", false, { e("x", "file"), e("x/y", "Y") }, {},
            { { "x", "file" }, { "x 1/", "" }, { "x 1/y", "Y" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = freshFolder();
        for (auto it = c.present.begin(); it != c.present.end(); ++it) {
            if (it.key().endsWith(QLatin1Char('/')))
                QDir().mkpath(out + QLatin1Char('/') + it.key());
            else
                writeFile(out + QLatin1Char('/') + it.key(), it.value());
        }
        const QString archive
            = (c.archiveInOutput ? out : freshFolder()) + QLatin1Char('/') + QLatin1String(c.archive);
        ASSERT_TRUE(pythonZip(archive, { c.content }));
        Tree after = c.after;
        // The archive in the output folder is part of the expected tree with its own bytes.
        if (c.archiveInOutput) after[QLatin1String(c.archive)] = readFile(archive);
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_TRUE(messages().isEmpty());
        EXPECT_EQ(describe(treeOf(out)), describe(after));
        // What the step made at the top of the output folder is what it hands on (and a cancel would trash).
        QStringList madeAtTop, listedAtTop;
        // A top-level name that was neither present before nor the archive itself was made by the
        // step.
        for (const QString& name : entries(out))
            if (!c.present.contains(name) && !c.present.contains(name + QLatin1Char('/'))
                && !(c.archiveInOutput && name == QLatin1String(c.archive)))
                madeAtTop.append(out + QLatin1Char('/') + name);
        // Outputs may also name items deeper down; only those directly in the output folder are
        // compared, after checking that each listed item exists.
        for (const platform::Item& i : stepOf(task).outputs) {
            EXPECT_TRUE(i.exists()) << i.path().toStdString();
            if (i.parent() == platform::Item(out)) listedAtTop.append(i.path());
        }
        listedAtTop.sort();
        EXPECT_EQ(joined(listedAtTop), joined(madeAtTop));
    }
}

TEST_F(Zip, PasswordIsAskedUntilItFits)
{
    const QString source = freshFolder();
    writeFile(source + QStringLiteral("/secret.txt"), "the secret");
    const QString archive = freshFolder() + QStringLiteral("/locked.zip");
    ASSERT_EQ(runForked({ "zip", "-q", "-e", "-P", "right", archive, "secret.txt" }, source).code, 0);
    // A sheet closed without an answer asks again, and so does a wrong password.
    answers = { PasswordAnswer {}, typed(QStringLiteral("wrong")), typed(QStringLiteral("right")) };
    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { archive }, out, false);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/secret.txt")), QByteArray("the secret"));
    const QString name = QStringLiteral("locked.zip");
    EXPECT_EQ(joined(titles), joined(QStringList(3, languageText("PasswordTitle", name))));
    EXPECT_EQ(joined(sheetMessages), joined(QStringList(3, languageText("PasswordMessage", name))));
    // The step keeps the password that fit.
    EXPECT_EQ(stepOf(task).archivePassword, QStringLiteral("right"));
}

TEST_F(Zip, WrongPasswordThatPassesTheCheckByteIsAskedAgainOnce)
{
    usePreferences(true);
    const QString source = freshFolder();
    const QByteArray content = QByteArray("some text\n").repeated(3000);
    writeFile(source + QStringLiteral("/s.txt"), content);
    const QString made = freshFolder() + QStringLiteral("/lucky.zip");
    // zip's -e encrypts with the traditional zip encryption, whose header carries a single check
    // byte against a wrong password.
    ASSERT_EQ(runForked({ "zip", "-q", "-e", "-P", "right", made, "s.txt" }, source).code, 0);
    // The script tries "wrong0", "wrong1" and so on with python's own decrypter until the
    // decrypted header's last byte equals the entry's check byte, and prints that password.
    const ToolResult lucky = runForked({ "/usr/bin/python3", script("lucky.py", LuckyScript), made });
    ASSERT_EQ(lucky.code, 0) << lucky.output.toStdString();
    const QString wrong = QString::fromLatin1(lucky.output.trimmed());
    // If no candidate passed, the output holds no password and the test stops here.
    ASSERT_TRUE(wrong.startsWith(QLatin1String("wrong"))) << lucky.output.toStdString();

    for (const bool thenRight : { true, false }) {
        SCOPED_TRACE(thenRight ? "then the right one" : "the same one again");
        host->errors.clear();
        titles.clear();
        // The data of a wrong password fails; the same password twice means the entry itself is damaged.
        answers = { typed(wrong), typed(thenRight ? QStringLiteral("right") : wrong) };
        const QString archive = freshFolder() + QStringLiteral("/lucky.zip");
        // Each case starts from its own copy of the same archive.
        ASSERT_TRUE(QFile::copy(made, archive));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        // The same password twice unpacks nothing at all: that fails.
        EXPECT_EQ(task->result(), thenRight ? Outcome::Completed : Outcome::Failed);
        EXPECT_EQ(titles.size(), 2);
        if (thenRight) {
            EXPECT_TRUE(messages().isEmpty());
            EXPECT_EQ(joined(entries(out)), joined(QStringList { "s.txt" }));
            EXPECT_TRUE(readFile(out + QStringLiteral("/s.txt")) == content);
        } else {
            EXPECT_EQ(joined(messages()),
                joined(QStringList { languageText(
                    "AppErrorZipEntriesSkipped", QStringLiteral("lucky.zip"), QStringLiteral("s.txt")) }));
            EXPECT_TRUE(entries(out).isEmpty());
            EXPECT_TRUE(stepOf(task).outputs.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(archive));
        }
    }
}

TEST_F(Zip, PasswordSheetCancelledOrMissingCancelsTheTask)
{
    usePreferences(true);
    for (const bool withHook : { true, false }) {
        SCOPED_TRACE(withHook ? "cancelled in the sheet" : "no sheet to ask with");
        // The queue's Cancel answer is used only in the case with a sheet; without one,
        // NullTaskHost cancels by itself.
        answers = { PasswordAnswer { engine::PasswordAnswer::Button::Cancel, {} } };
        const QString source = freshFolder();
        writeFile(source + QStringLiteral("/open.txt"), "open");
        writeFile(source + QStringLiteral("/closed.txt"), "closed");
        // The case's flag goes into the name, "mixed1.zip" or "mixed0.zip", so that inTrash cannot
        // find the other case's folder.
        const QString name = QStringLiteral("mixed%1.zip").arg(withHook);
        const QString archive = freshFolder() + QLatin1Char('/') + name;
        ASSERT_EQ(runForked({ "zip", "-q", archive, "open.txt" }, source).code, 0);
        // zip adds closed.txt to the same archive, so open.txt can be unpacked before the
        // encrypted entry makes the step ask.
        ASSERT_EQ(runForked({ "zip", "-q", "-e", "-P", "pw", archive, "closed.txt" }, source).code, 0);
        const QByteArray bytes = readFile(archive);
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        // Nobody watches the task: its host cancels every question.
        if (!withHook) task->taskHost = std::make_shared<engine::NullTaskHost>();
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Cancelled);
        EXPECT_TRUE(messages().isEmpty());
        // The folder made for the archive, with the file already unpacked, has gone to the trash.
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_TRUE(inTrash(QStringLiteral("mixed%1").arg(withHook)));
        // The folder named after the archive is the one item the task puts in filesToTrash.
        EXPECT_EQ(
            joined(pathsOf(task->filesToTrash)), joined({ out + QStringLiteral("/mixed%1").arg(withHook) }));
        // A cancel leaves the archive byte for byte as it was.
        EXPECT_EQ(readFile(archive), bytes);
    }
}

TEST_F(Zip, UnpackKeepsEntryTimesAndTrashesTheArchiveOnlyWhenWanted)
{
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move);
        usePreferences(move);
        // The flag goes into the name, so each case's archive is looked for in the trash under a
        // name of its own.
        const QString name = QStringLiteral("done%1.zip").arg(move);
        const QString archive = freshFolder() + QLatin1Char('/') + name;
        ASSERT_TRUE(pythonZip(archive, { { { "a.txt", "A" } } }));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("A"));
        // MakeScript gives every entry the DOS time 4 May 2021 03:02:10; with no zone stored, it
        // is compared as local time.
        EXPECT_EQ(QFileInfo(out + QStringLiteral("/a.txt")).lastModified(),
            QDateTime(QDate(2021, 5, 4), QTime(3, 2, 10)));
        // The archive goes to the trash only when the preference asks for it.
        EXPECT_EQ(QFileInfo::exists(archive), !move);
        EXPECT_EQ(inTrash(name), move);
    }
}

TEST_F(Zip, AnArchiveWithNothingToUnpackIsToldAndKept)
{
    usePreferences(true);
    const struct {
        const char* what;
        PyArchive archive;
        bool glued; // cut into parts first, and glued before the unpack
    } cases[] = {
        { "no entries", {}, false },
        { "only a Mac's resource forks", { { { "__MACOSX/" }, { "__MACOSX/._a.txt", "fork" } } }, false },
        { "no entries, glued from parts", {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString in = freshFolder();
        const QString archive = in + QStringLiteral("/nothing.zip");
        ASSERT_TRUE(pythonZip(archive, c.archive));
        const QByteArray bytes = readFile(archive);
        QString chosen = archive;
        if (c.glued) {
            // The archive is moved to a first part, ".001", so the task must glue it before
            // unpacking.
            chosen = writeFile(archive + QStringLiteral(".001"), bytes);
            ASSERT_TRUE(QFile::remove(archive));
        }
        const QString out = freshFolder();
        const QSet<QString> trashBefore = [] {
            const QStringList names = entries(trashFiles());
            return QSet<QString>(names.begin(), names.end());
        }();
        RecordingList list;
        auto task = newTask(list);
        task->inputs = { platform::Item(chosen) };
        engine::requestrules::appendGlueSteps(
            *task, platform::Item(chosen), platform::Item(in), platform::Item(out), true);
        // A glue step comes before the unpack step only when the input is a part.
        ASSERT_EQ(task->steps.size(), c.glued ? 2u : 1u);
        ASSERT_TRUE(runTask(task));

        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(joined(messages()), joined({ languageText("AppErrorZipNothingToUnpack", "nothing.zip") }));
        // Nothing was made, and nothing went to the trash: the archive, and the part it came from, stay.
        EXPECT_EQ(joined(entries(out)), joined(c.glued ? QStringList { "nothing.zip" } : QStringList()));
        EXPECT_EQ(readFile(c.glued ? out + QStringLiteral("/nothing.zip") : archive), bytes);
        EXPECT_TRUE(QFileInfo::exists(chosen));
        const QStringList trashNow = entries(trashFiles());
        // Compared as sets, so the order of the trash listing does not matter.
        EXPECT_EQ(QSet<QString>(trashNow.begin(), trashNow.end()), trashBefore);
        EXPECT_EQ(joined(host->revealed), joined({}));
    }
}

TEST_F(Zip, HostileEntriesStayInsideTheOutputFolder)
{
    usePreferences(true);
    const QByteArray damaged = "CORRUPT-ME-0123456789";
    const struct {
        const char* what;
        PyArchive archive;
        Tree after; // below the output folder (for an archive named "hostile.zip")
        QStringList skipped; // told in the one message at the end
    } cases[] = {
        { "parent of the root", { { { "../x", "X" } } }, { { "x", "X" } }, {} },
        { "absolute", { { { "/abs", "A" } } }, { { "abs", "A" } }, {} },
        { "up twice from within", { { { "a/../../b", "B" } } }, { { "a/", "" }, { "a/b", "B" } }, {} },
        { "drive", { { { "C:/x", "X" } } }, { { "x", "X" } }, {} },
        { "nothing left of the name", { { { "..", "X" }, { "ok", "ok" } } }, { { "ok", "ok" } }, { ".." } },
        { "symbolic link", { { { "ok", "ok" }, symlinkEntry("link", "/etc/passwd") } },
            { { "hostile/", "" }, { "hostile/ok", "ok" } }, { "link" } },
        { "backslash is part of the name", { { { "a\\b.txt", "AB" } } }, { { "a\\b.txt", "AB" } }, {} },
        { "damaged data",
            { { { "ok.txt", "fine" }, { "bad.txt", damaged } },
                { patchBytes(damaged, "CORRUPT-ME-0123456788") } },
            { { "hostile/", "" }, { "hostile/ok.txt", "fine" } }, { "bad.txt" } },
        { "names too long for the file system",
            { { { QString(300, u'n'), "N" }, { QString(300, u'm') + QStringLiteral("/x"), "X" },
                { "ok", "ok" } } },
            { { "hostile/", "" }, { "hostile/ok", "ok" } },
            // Named by their beginning and end.
            { QString(60, u'n') + QStringLiteral("…") + QString(59, u'n'),
                QString(60, u'm') + QStringLiteral("…") + QString(57, u'm') + QStringLiteral("/x") } },
        { "unsupported method",
            { { { "m.txt", "M", true }, { "ok", "ok" } }, { { { "name", "m.txt" }, { "method", 12 } } } },
            { { "hostile/", "" }, { "hostile/ok", "ok" } }, { "m.txt" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        // The archive lies two levels above the output folder, so that an escape would land beside it.
        const QString sentinel = freshFolder();
        // The output folder is two levels below the archive, so "../x" or "a/../../b" unpacked as
        // written would land next to the archive in sentinel.
        const QString out = sentinel + QStringLiteral("/in/out");
        QDir().mkpath(out);
        const QString archive = sentinel + QStringLiteral("/hostile.zip");
        ASSERT_TRUE(pythonZip(archive, c.archive));
        Tree before = treeOf(sentinel);
        // A folder below the harness's private root that must also stay as it was.
        const QString outside = privateRoot() + QStringLiteral("/work");
        const QStringList workBefore = entries(outside);

        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(describe(treeOf(out)), describe(c.after));
        Tree rest = treeOf(sentinel);
        // Everything below in/out is taken out, but in/out itself stays, as it did in the snapshot
        // taken before.
        for (const QString& k : rest.keys())
            if (k.startsWith(QLatin1String("in/out/")) && k != QLatin1String("in/out/")) rest.remove(k);
        if (c.skipped.isEmpty()) {
            // Done without fault: the archive goes to the trash as the preference asks.
            EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(QFileInfo::exists(archive));
            before.remove(QStringLiteral("hostile.zip"));
        } else {
            EXPECT_EQ(joined(messages()),
                joined(QStringList { languageText("AppErrorZipEntriesSkipped", QStringLiteral("hostile.zip"),
                    c.skipped.join(QLatin1Char('\n'))) }));
            // When anything was skipped the step keeps its input, so the archive stays in place.
            EXPECT_TRUE(stepOf(task).keepsInputs);
        }
        EXPECT_EQ(describe(rest), describe(before));
        EXPECT_EQ(joined(entries(outside)), joined(workBefore));
    }
}

TEST_F(Zip, WhatIsNoZipArchiveFailsTheTask)
{
    usePreferences(true);
    const QString folder = freshFolder();
    const QString whole = folder + QStringLiteral("/whole.zip");
    ASSERT_TRUE(pythonZip(whole, { { { "a.txt", randomBytes(100000, 4) }, { "b.txt", "B" } } }));
    const QByteArray bytes = readFile(whole);
    const struct {
        const char* what;
        QByteArray content;
    } cases[] = {
        { "truncated", bytes.left(bytes.size() / 2) },
        { "random bytes", randomBytes(5000, 8) },
        { "empty", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString archive = writeFile(freshFolder() + QStringLiteral("/broken.zip"), c.content);
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(joined(messages()),
            joined(QStringList {
                languageText("AppErrorTaskFailed", archive, languageText("AppErrorNotZipArchive")) }));
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(readFile(archive), c.content);
    }
}

TEST_F(Zip, DamagedListOfContentsUnpacksWhatItCanAndSaysSo)
{
    usePreferences(true);
    const QString archive = freshFolder() + QStringLiteral("/list.zip");
    ASSERT_TRUE(pythonZip(archive, { { { "first.txt", "one" }, { "second.txt", "two" } } }));
    QByteArray bytes = readFile(archive);
    // The second central directory header, which is the one for second.txt.
    const qsizetype second = bytes.indexOf("PK\x01\x02", bytes.indexOf("PK\x01\x02") + 1);
    ASSERT_GT(second, 0);
    // Its fourth byte is overwritten, so the record no longer begins with the central header's
    // signature and the list of contents cannot be read past first.txt.
    bytes[second + 3] = '\x09';
    writeFile(archive, bytes);

    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { archive }, out, false);
    ASSERT_TRUE(runTask(task));
    // Something was unpacked, so the task completes; first.txt lands directly in the output
    // folder, and a message tells that the rest could not be read.
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/first.txt")), QByteArray("one"));
    EXPECT_EQ(joined(messages()),
        joined(QStringList { languageText("AppErrorZipEntriesSkipped", QStringLiteral("list.zip"),
            languageText("AppErrorZipRestUnreadable")) }));
    EXPECT_TRUE(QFileInfo::exists(archive));
}

TEST_F(Zip, StopWhileUnpackingLeavesNothingInTheOutputFolder)
{
    {
        SCOPED_TRACE("stopped before it starts");
        const QString archive = freshFolder() + QStringLiteral("/early.zip");
        ASSERT_TRUE(pythonZip(archive, { { { "a", "A" }, { "b", "B" } } }));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        // The flag is set before the task runs, so the step stops before unpacking anything.
        stepOf(task).stop = true;
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Cancelled);
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(archive));
    }
    {
        SCOPED_TRACE("the row's stop button");
        const QString archive = freshFolder() + QStringLiteral("/late.zip");
        // Two entries of 3 MiB of zeros, so the step is inside one.bin long enough for the stop to
        // reach it.
        ASSERT_TRUE(pythonZip(archive, { { zeros("one.bin", 3 * MiB), zeros("two.bin", 3 * MiB) } }));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        // The button is pressed on the main thread while the step waits to unpack the first file.
        bool clicked = false;
        watchEntries(*task, [&](const QString& entry) {
            if (entry != QLatin1String("one.bin")) return;
            core::MainThreadCall click([&] {
                list.cancelRow(0);
                clicked = true;
            });
        });
        ASSERT_TRUE(runTask(task));
        ASSERT_TRUE(clicked);
        EXPECT_EQ(task->result(), Outcome::Cancelled);
        EXPECT_TRUE(entries(out).isEmpty());
        // The step stopped within the first file: its folder goes to the trash, the unfinished file with
        // its temporary.
        EXPECT_TRUE(inTrash(QStringLiteral("late")));
        // The folder "late", made because the archive has two top-level entries, goes to the trash
        // empty: the half-written one.bin is not kept.
        EXPECT_TRUE(entries(trashFiles() + QStringLiteral("/late")).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(archive));
    }
}

// ------------------------------------------------------------------------------------------ names, modes

// A name with a NUL between a and b, as no file system takes it.
QString nul(const char* a, const char* b)
{
    // QChar(0) stays inside the QString; MakeScript writes it as \x01 and puts the NUL back into
    // the bytes afterwards.
    return QLatin1String(a) + QChar(0) + QLatin1String(b);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // lstat reports a link's own mode; the mask 07777 keeps the permission, set-ID and sticky
    // bits, and a failed lstat gives mode_t(-1), which matches no expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

qint64 mtimeMs(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // Seconds and nanoseconds become milliseconds, the nanoseconds cut off: 1.9 ms counts as 1.
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

QByteArray le(quint64 value, int bytes)
{
    QByteArray out;
    // Least significant byte first, as zip fields are stored: le(0x5455, 2) gives the bytes 0x55
    // and 0x54.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Sets the umask for the test and puts the old one back.
struct UmaskGuard {
    explicit UmaskGuard(mode_t mask)
        : old(::umask(mask))
    {
    }
    // Puts back the mask that the constructor's umask call returned, so later tests create files
    // as before.
    ~UmaskGuard() { ::umask(old); }
    mode_t old;
};

// What the zip facility tells of the first entry of an archive: its time, or invalid.
QDateTime firstEntryTime(const QString& archive)
{
    platform::zip::Reader reader;
    // A default-constructed QDateTime when the archive cannot be opened or has no first entry.
    if (!reader.open(archive) || !reader.first()) return {};
    return reader.entry().modified;
}

TEST_F(Zip, NamesTheFileSystemRefusesAreSkippedAndShownSafely)
{
    usePreferences(true);
    // "long/" and 300 n's: the last component alone is longer than a file name may be.
    const QString longName = QStringLiteral("long/") + QString(300, u'n') + QStringLiteral(".txt");
    const QString deepName
        = QStringLiteral("deep/") + QStringLiteral("a/").repeated(2100) + QStringLiteral("f.txt");
    QList<PyEntry> manyNul;
    QStringList manyShown;
    for (int i = 0; i < 25; ++i) {
        manyNul.append(PyEntry(nul("bad", QByteArray::number(i).constData()), "X"));
        // Only the first 20 skipped names are listed, then one line saying 5 more (25 − 20).
        if (i < 20) manyShown.append(QStringLiteral("bad\\0%1").arg(i));
    }
    manyNul.append(PyEntry("ok.txt", "ok"));
    manyShown.append(languageText("AppMoreNames", QStringLiteral("5")));
    // The name with a line end also gets a method the step does not read, so it is skipped, and
    // the message must show the line end as "\n".
    PyArchive lineEnd({ { "evil\nforged line.txt", "E", true }, { "ok.txt", "ok" } },
        { { { "name", "evil\nforged line.txt" }, { "method", 12 } } });

    const struct {
        const char* what;
        PyArchive archive;
        QStringList shown; // the message's list, as it shows the names
    } cases[] = {
        { "NUL in names of files",
            { { { nul("a", "b.txt"), "1" }, { nul("a", "c.txt"), "2" }, { "ok.txt", "ok" } } },
            { "a\\0b.txt", "a\\0c.txt" } },
        { "NUL in the name of a folder",
            { { { nul("sub", "dir") + "/x.txt", "3" }, { nul("sub", "dir") + "/y.txt", "4" },
                { "ok.txt", "ok" } } },
            { "sub\\0dir/x.txt", "sub\\0dir/y.txt" } },
        { "a name longer than a name may be, below a folder", { { { longName, "N" }, { "ok.txt", "ok" } } },
            { QStringLiteral("long/") + QString(55, u'n') + QStringLiteral("…") + QString(55, u'n')
                + QStringLiteral(".txt") } },
        { "a path longer than a path may be", { { { deepName, "D" }, { "ok.txt", "ok" } } },
            { QStringLiteral("deep/") + QStringLiteral("a/").repeated(27) + QStringLiteral("a…")
                + QStringLiteral("a/").repeated(27) + QStringLiteral("f.txt") } },
        { "a line end in a name forges no line", lineEnd, { "evil\\nforged line.txt" } },
        { "a screenful of names, then how many more", { manyNul }, manyShown },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString sentinel = freshFolder();
        const QString out = sentinel + QStringLiteral("/out");
        QDir().mkpath(out);
        const QString archive = sentinel + QStringLiteral("/names.zip");
        ASSERT_TRUE(pythonZip(archive, c.archive));
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task, 60000));
        EXPECT_EQ(task->result(), Outcome::Completed);
        // The others are unpacked; no folder is left of the skipped ones.
        EXPECT_EQ(describe(treeOf(out)), describe({ { "names/", "" }, { "names/ok.txt", "ok" } }));
        // Nothing was made beside the output folder, not even a folder for a refused name.
        EXPECT_EQ(joined(entries(sentinel)), joined({ "names.zip", "out" }));
        EXPECT_EQ(joined(messages()),
            joined({ languageText(
                "AppErrorZipEntriesSkipped", QStringLiteral("names.zip"), c.shown.join(u'\n')) }));
        EXPECT_TRUE(stepOf(task).keepsInputs);
    }
}

TEST_F(Zip, ManyEntriesOfOneNameAreCountedOnWhereTheLastStopped)
{
    // Each entry's name is free after the one before it: without a memo of where the counting stopped,
    // the n-th entry tests n names.
    constexpr int Count = 3000;
    PyArchive py;
    for (int i = 0; i < Count; ++i)
        py.entries.append({ "same.txt", QByteArray::number(i) });
    const QString archive = freshFolder() + QStringLiteral("/same.zip");
    ASSERT_TRUE(pythonZip(archive, py));
    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { archive }, out, false);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(entries(out).size(), Count);
    for (const int i : { 0, 1, 2, 10, Count - 1 }) {
        // The first entry takes the name itself; entry i gets "same i.txt", e.g. entry 10 becomes
        // "same 10.txt".
        const QString name = i == 0 ? QStringLiteral("same.txt") : QStringLiteral("same %1.txt").arg(i);
        EXPECT_EQ(readFile(out + QLatin1Char('/') + name), QByteArray::number(i)) << name.toStdString();
    }
    // With a memo each name costs about one look; without one the lookups would add up to about
    // 3000 × 3001 / 2, some 4.5 million.
    EXPECT_LE(stepOf(task).freeNameLookups(), 2 * Count);
}

TEST_F(Zip, UnpackProgressIsThePartOfTheArchivePassed)
{
    // Each case: the archive, and an entry before which about share of the bar is full. Folder entries and
    // entries that are passed over take their part too.
    struct Case {
        const char* what;
        PyArchive py;
        QString at;
        double share;
    };
    PyArchive small;
    for (int i = 0; i < 200; ++i)
        small.entries.append(
            { QStringLiteral("d/%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray(100, 'x'), i % 2 == 0 });
    small.entries.insert(50, PyEntry(QStringLiteral("d/sub/")));
    small.entries.insert(150, symlinkEntry(QStringLiteral("d/link"), "target"));
    const Case cases[] = {
        { "many small entries", small, QStringLiteral("d/100.txt"), 0.5 },
        { "a large entry first",
            { { { QStringLiteral("big.bin"), randomBytes(3 * MiB, 7) },
                { QStringLiteral("small.txt"), "small" } } },
            QStringLiteral("small.txt"), 1.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = freshFolder() + QStringLiteral("/a.zip");
        ASSERT_TRUE(pythonZip(archive, c.py));
        RecordingList list;
        auto task = zipTask(list, { archive }, freshFolder(), false);
        QList<QPair<qint64, qint64>> seen; // progress and maximum as each entry is taken on
        double shareAt = -1;
        watchEntries(*task, [&](const QString& entry) {
            const engine::ZipStep& step = stepOf(task);
            // The step is read on the worker while it waits in the observer call.
            seen.append({ step.progress, step.progressMaximum });
            if (entry == c.at) shareAt = double(step.progress) / double(step.progressMaximum);
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        // The observer is called for every entry, the folder and the link included.
        ASSERT_EQ(seen.size(), c.py.entries.size());
        // The first entry at which the bar was past its end or went back.
        qsizetype wrong = -1;
        for (qsizetype i = 0; i < seen.size() && wrong < 0; ++i)
            if (seen[i].first > seen[i].second || seen[i].first < (i > 0 ? seen[i - 1].first : 0)) wrong = i;
        EXPECT_EQ(wrong, -1) << seen[wrong < 0 ? 0 : wrong].first << " of "
                             << seen[wrong < 0 ? 0 : wrong].second;
        EXPECT_NEAR(shareAt, c.share, 0.05);
        EXPECT_GT(stepOf(task).progressMaximum, 0);
        EXPECT_EQ(stepOf(task).progress, stepOf(task).progressMaximum);
    }
}

// An entry as python writes it for the mode and time tests: its name is its content.
PyEntry attributed(const char* name, qint64 attr, int system = 3, const QByteArray& extra = {})
{
    // The name doubles as content, so each file can be found by its name and its data checked.
    PyEntry e(QLatin1String(name), name);
    e.attr = attr;
    e.system = system;
    e.extra = extra;
    return e;
}

TEST_F(Zip, UnpackedFilesTakeTheEntrysMode)
{
    // With umask 022 a requested 0777 becomes 0755 and 0666 becomes 0644, which the expected modes
    // below rely on.
    UmaskGuard umask(022);
    // Without data nothing is written to the file, so the kernel's clearing of the set-ID bits on a write
    // (for any user but root) cannot hide them.
    const auto empty = [](PyEntry e) {
        e.data.clear();
        return e;
    };
    const struct {
        PyEntry entry;
        int mode; // -1: a folder
    } cases[] = {
        { attributed("rwxr-xr-x", qint64(0100755) << 16), 0755 },
        { attributed("rw-------", qint64(0100600) << 16), 0600 },
        { attributed("rwxrwxrwx through the umask", qint64(0100777) << 16), 0755 },
        { attributed("set-ID and sticky bits dropped", qint64(0107755) << 16), 0755 },
        { attributed("set-user-ID dropped", qint64(0104755) << 16), 0755 },
        { attributed("set-group-ID dropped", qint64(0102755) << 16), 0755 },
        { attributed("sticky dropped, rwx through the umask", qint64(0101777) << 16), 0755 },
        { attributed("both set-IDs dropped, rwx through the umask", qint64(0106777) << 16), 0755 },
        { empty(attributed("set-IDs of an empty file dropped", qint64(0106755) << 16)), 0755 },
        { attributed("no Unix attributes", 0x20, 0), 0644 },
        { attributed("MS-DOS folder attribute", 0x10, 0), -1 },
    };
    PyArchive py;
    for (const auto& c : cases)
        py.entries.append(c.entry);
    const QString archive = freshFolder() + QStringLiteral("/modes.zip");
    ASSERT_TRUE(pythonZip(archive, py));
    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { archive }, out, false);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_TRUE(messages().isEmpty()) << joined(messages());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.name.toStdString());
        // Eleven top-level entries, so everything lands in the folder "modes" named after the
        // archive.
        const QString path = out + QStringLiteral("/modes/") + c.entry.name;
        if (c.mode < 0)
            EXPECT_TRUE(QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
        else
            EXPECT_EQ(modeOf(path), mode_t(c.mode)) << std::oct << modeOf(path);
    }

    // An archive of Info-ZIP's zip keeps the execute bits.
    const QString source = freshFolder();
    writeFile(source + QStringLiteral("/tool.sh"), "#!/bin/sh\n");
    writeFile(source + QStringLiteral("/secret.txt"), "s");
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/tool.sh")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/secret.txt")).constData(), 0600), 0);
    const QString zipped = freshFolder() + QStringLiteral("/tools.zip");
    // zip keeps each file's Unix mode in the archive; the unpacked files must get 0755 and 0600
    // back.
    ASSERT_EQ(runForked({ "zip", "-q", zipped, "tool.sh", "secret.txt" }, source).code, 0);
    const QString out2 = freshFolder();
    RecordingList list2;
    auto task2 = zipTask(list2, { zipped }, out2, false);
    ASSERT_TRUE(runTask(task2));
    EXPECT_EQ(task2->result(), Outcome::Completed);
    EXPECT_EQ(modeOf(out2 + QStringLiteral("/tools/tool.sh")), mode_t(0755));
    EXPECT_EQ(modeOf(out2 + QStringLiteral("/tools/secret.txt")), mode_t(0600));
}

TEST_F(Zip, UnpackedFilesTakeTheEntrysTime)
{
    // MakeScript's fixed DOS time, read as local time.
    const qint64 dosTime = QDateTime(QDate(2021, 5, 4), QTime(3, 2, 10)).toMSecsSinceEpoch();
    const qint64 unixTime = 1234567890; // 2009-02-13 23:31:30 UTC
    // The extended timestamp field: its ID, a data size of 5, flags with only the modification
    // time present, then that time in 4 bytes.
    const QByteArray unixExtra = le(0x5455, 2) + le(5, 2) + le(1, 1) + le(unixTime, 4);
    // NTFS times count tenths of microseconds from 1601; this one is 1300000000.5 s after 1970.
    const quint64 ntfsTime = (1300000000ull + 11644473600ull) * 10000000ull + 5000000ull;
    // The NTFS field: its ID, a size of 32, 4 reserved bytes, then one attribute with tag 1 and
    // size 24 holding three 8-byte times.
    const QByteArray ntfsExtra = le(0x000A, 2) + le(32, 2) + le(0, 4) + le(1, 2) + le(24, 2) + le(ntfsTime, 8)
        + le(ntfsTime, 8) + le(ntfsTime, 8);
    // An odd second, which no DOS time can say, given to a file that Info-ZIP's zip then packs.
    const QString source = freshFolder();
    const QString tool = writeFile(source + QStringLiteral("/tool.sh"), "#!/bin/sh\n");
    // Both times set to an odd second: since a DOS time counts in steps of two seconds, the exact
    // second can only come back from another field zip writes.
    const struct timespec odd[2] = { { 1600000001, 0 }, { 1600000001, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tool).constData(), odd, 0), 0);
    const QString zipped = freshFolder() + QStringLiteral("/tool.zip");
    ASSERT_EQ(runForked({ "zip", "-q", zipped, "tool.sh" }, source).code, 0);

    const struct {
        const char* what;
        std::function<bool(const QString& archive)> make;
        const char* file; // below the output folder
        qint64 mtime; // ms since 1970
    } cases[] = {
        { "DOS time only", [](const QString& a) { return pythonZip(a, { { attributed("dos", 0x20, 0) } }); },
            "dos", dosTime },
        { "Unix time field",
            [&](const QString& a) { return pythonZip(a, { { attributed("unix", 0x20, 3, unixExtra) } }); },
            "unix", unixTime * 1000 },
        { "NTFS time field",
            [&](const QString& a) { return pythonZip(a, { { attributed("ntfs", 0x20, 0, ntfsExtra) } }); },
            "ntfs", 1300000000500 },
        { "Info-ZIP's zip", [&](const QString& a) { return QFile::copy(zipped, a); }, "tool.sh",
            1600000001000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString archive = freshFolder() + QStringLiteral("/times.zip");
        ASSERT_TRUE(c.make(archive));
        // The zip facility itself reads the time the entry records, the extra fields' before the DOS one.
        EXPECT_EQ(firstEntryTime(archive).toMSecsSinceEpoch(), c.mtime);
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        // The unpacked file must get the same time to the millisecond.
        EXPECT_EQ(mtimeMs(out + QLatin1Char('/') + QLatin1String(c.file)), c.mtime);
    }
}

TEST_F(Zip, PackingRecordsEachFilesMode)
{
    const QString folder = freshFolder() + QStringLiteral("/Modes");
    const struct {
        const char* name;
        mode_t mode; // given to the file
        int recorded; // in the archive
        const char* listed; // as unzip -Z shows it
    } cases[] = {
        { "tool.sh", 0755, 0755, "-rwxr-xr-x" },
        { "secret.txt", 0600, 0600, "-rw-------" },
        { "shared.txt", 0664, 0664, "-rw-rw-r--" },
        { "setuid", 04755, 0755, "-rwxr-xr-x" },
    };
    for (const auto& c : cases) {
        const QString path = writeFile(folder + QLatin1Char('/') + QLatin1String(c.name), c.name);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
    }
    const QString out = freshFolder();
    RecordingList list;
    auto task = zipTask(list, { folder }, out, true);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    const QString archive = out + QStringLiteral("/Modes.zip");

    // For each entry, the system it was made on and the upper 16 bits of its external attributes.
    const QString modes
        = python(QStringLiteral("import json, sys, zipfile\n"
                                "print(json.dumps({i.filename: [i.create_system, i.external_attr >> 16] "
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist()}))"),
            { archive });
    const QJsonObject recorded = QJsonDocument::fromJson(modes.toUtf8()).object();
    ASSERT_EQ(recorded.size(), qsizetype(std::size(cases))) << modes.toStdString();
    const QString listing = QString::fromUtf8(runForked({ "unzip", "-Z", archive }).output);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonArray r = recorded.value(QStringLiteral("Modes/") + QLatin1String(c.name)).toArray();
        EXPECT_EQ(r.at(0).toInt(), 3);
        // A regular file's type bits 0100000 joined with the recorded permissions, e.g. 0100755
        // for tool.sh.
        EXPECT_EQ(r.at(1).toInt(), 0100000 | c.recorded) << std::oct << r.at(1).toInt();
        // unzip -Z lists each entry with its mode string first and its name last on one line.
        const QString line = QLatin1String(c.listed) + QStringLiteral(".*Modes/") + QLatin1String(c.name);
        EXPECT_TRUE(listing.contains(QRegularExpression(line))) << listing.toStdString();
    }
}

// ---------------------------------------------------------------------------------- the disk changing

TEST_F(Zip, FolderSwappedForALinkMeanwhileLeadsNothingOutside)
{
    const struct {
        const char* what;
        const char* swapped; // below the output folder, just before the entry "top/d/b.txt"
        int fillers; // folders unpacked between the first and the second entry of top/d
    } cases[] = {
        { "the folder of the next entry", "race/top/d", 0 },
        { "a folder whose descriptor has been given up", "race/top/d", 60 },
        { "the folder named after the archive", "race", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString outside = freshFolder(QStringLiteral("outside"));
        writeFile(outside + QStringLiteral("/keep"), "keep");
        PyArchive py(QList<PyEntry> { { "top/d/a.txt", "A" } });
        // Every content the archive holds; each must appear exactly once in the output folder.
        QStringList contents = { "A", "B", "C", "O" };
        for (int i = 0; i < c.fillers; ++i) {
            // Filler folders between the two entries of top/d, each file with its own content
            // "F0", "F1" and so on.
            py.entries.append(
                { QStringLiteral("top/f%1/x.txt").arg(i), QByteArray("F") + QByteArray::number(i) });
            contents.append(QStringLiteral("F%1").arg(i));
        }
        py.entries
            += QList<PyEntry> { { "top/d/b.txt", "B" }, { "top/d/e/c.txt", "C" }, { "other.txt", "O" } };
        const QString archive = freshFolder() + QStringLiteral("/race.zip");
        ASSERT_TRUE(pythonZip(archive, py));

        const QString out = freshFolder();
        const QString swapped = out + QLatin1Char('/') + QLatin1String(c.swapped);
        bool swappedIt = false;
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        watchEntries(*task, [&](const QString& entry) {
            if (entry != QLatin1String("top/d/b.txt")) return;
            // Another user's program: the folder moves aside and a link to elsewhere takes its name.
            swappedIt = ::rename(QFile::encodeName(swapped).constData(),
                            QFile::encodeName(swapped + QStringLiteral(".moved")).constData())
                    == 0
                && ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(swapped).constData())
                    == 0;
        });
        ASSERT_TRUE(runTask(task));
        ASSERT_TRUE(swappedIt);
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_TRUE(messages().isEmpty()) << joined(messages());

        // Nothing may be written through the link: the outside folder keeps only its file.
        EXPECT_EQ(joined(entries(outside)), joined({ "keep" }));
        const Tree tree = treeOf(out);
        EXPECT_EQ(tree.value(QLatin1String(c.swapped)), QByteArray("<link>"));
        // Every entry is somewhere in the output folder, once.
        for (const QString& content : contents)
            EXPECT_EQ(std::count(tree.begin(), tree.end(), content.toUtf8()), 1)
                << content.toStdString() << "\n"
                << describe(tree);
    }
}

TEST_F(Zip, FoldersMadeOnlyForSkippedEntriesGoAndAnUnpackOfNothingFails)
{
    usePreferences(true);
    // With showFilesAfter set, the host records what it would show in host->revealed.
    host->prefs.showFilesAfter = true;
    const QString tooLong = QString(300, u'n');
    // How a name of folders and then tooLong is shown: its first 60 characters and its last 59.
    const auto shown = [](const QString& folders) {
        // Worked example: "keep/sub/" is 9 characters, so 51 n's fill the first 60, then the
        // ellipsis and 59 n's.
        return folders + QString(60 - folders.size(), u'n') + QStringLiteral("…") + QString(59, u'n');
    };
    const QByteArray damaged = "CORRUPT-ME-0123456789";
    const struct {
        const char* what;
        PyArchive archive;
        Tree after; // below the output folder
        QStringList shown; // the message's list of what was skipped; none: no message
        bool fails;
    } cases[] = {
        { "folders made for a refused name go, the others stay",
            { { { "keep/ok.txt", "ok" }, { "keep/sub/" + tooLong, "N" }, { "gone/deeper/" + tooLong, "N" },
                { "empty/" } } },
            { { "left/", "" }, { "left/empty/", "" }, { "left/keep/", "" }, { "left/keep/ok.txt", "ok" } },
            { shown("keep/sub/"), shown("gone/deeper/") }, false },
        { "every entry refused: nothing is made and the task fails",
            { { { nul("a", "b"), "X" }, { "x/" + tooLong, "N" } } }, {}, { "a\\0b", shown("x/") }, true },
        { "the one entry damaged: the task fails",
            { { { "bad.txt", damaged } }, { patchBytes(damaged, "CORRUPT-ME-0123456788") } }, {},
            { "bad.txt" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString archive = freshFolder() + QStringLiteral("/left.zip");
        ASSERT_TRUE(pythonZip(archive, c.archive));
        const QString out = freshFolder();
        host->revealed.clear();
        RecordingList list;
        auto task = zipTask(list, { archive }, out, false);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), c.fails ? Outcome::Failed : Outcome::Completed);
        EXPECT_EQ(describe(treeOf(out)), describe(c.after));
        QStringList expected;
        if (!c.shown.isEmpty())
            expected.append(
                languageText("AppErrorZipEntriesSkipped", QStringLiteral("left.zip"), c.shown.join(u'\n')));
        EXPECT_EQ(joined(messages()), joined(expected));
        // Whatever was skipped, the archive stays; only what exists is shown.
        EXPECT_EQ(QFileInfo::exists(archive), !c.shown.isEmpty());
        EXPECT_EQ(joined(host->revealed),
            joined(c.after.isEmpty() ? QStringList() : QStringList { out + "/left" }));
    }
}

TEST_F(Zip, FileThatShrinksWhilePackedFailsTheTask)
{
    for (const QString& password : { QString(), QStringLiteral("pw") }) {
        SCOPED_TRACE(password.toStdString());
        host->errors.clear();
        // A line end in the name must not start a line of the message.
        const QString folder = freshFolder();
        // The line end in the name must come out as "\n" in the message.
        const QString file
            = writeFile(folder + QStringLiteral("/shrinks\nhere.bin"), randomBytes(3 * MiB, 6));
        const QString out = freshFolder();
        RecordingList list;
        auto task = zipTask(list, { file }, out, true, password);
        // Cut to 1 MiB after the step has taken the file's size of 3 MiB.
        watchEntries(*task, [&](const QString&) { ::truncate(QFile::encodeName(file).constData(), MiB); });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        const QString shown = folder + QStringLiteral("/shrinks\\nhere.bin");
        // 120 characters is the length of a shortened name (60, an ellipsis, 59); the check keeps
        // the path within it so the expected message can hold the path in full.
        ASSERT_LE(shown.size(), 120);
        EXPECT_EQ(joined(messages()),
            joined({ languageText("AppErrorTaskFailed", shown, languageText("AppErrorFileChanged")) }));
        EXPECT_TRUE(entries(out).isEmpty());
    }
}

TEST_F(Zip, FolderDeletedWhilePackedIsToldInOneMessage)
{
    const QString folder = freshFolder() + QStringLiteral("/Vanishing");
    QStringList shown;
    for (int i = 0; i < 30; ++i) {
        const QString path
            = writeFile(folder + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
        // f00 is packed, so the message lists the next 20, f01 to f20, then a line for the 9 more
        // of the 29 left out.
        if (i >= 1 && i <= 20) shown.append(path);
    }
    shown.append(languageText("AppMoreNames", QStringLiteral("9")));
    const QString out = freshFolder();
    // The first file is open when its folder goes: it is packed, the other 29 are not.
    RecordingList list;
    auto task = zipTask(list, { folder }, out, true);
    // Runs at every entry but finds the folder gone after the first.
    watchEntries(*task, [&](const QString&) { QDir(folder).removeRecursively(); });
    ASSERT_TRUE(runTask(task));
    // Files that vanished are told in a message; the task still completes with f00 packed.
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(joined(messages()), joined({ languageText("AppErrorReadFiles", shown.join(u'\n')) }));
    checkArchive(out + QStringLiteral("/Vanishing.zip"), { { "Vanishing/f00.txt", "x" } });
}

} // namespace
