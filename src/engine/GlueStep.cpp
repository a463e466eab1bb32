#include "engine/GlueStep.h"
#include "core/FreeNames.h"
#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "engine/PartSeries.h"
#include "engine/RegularFiles.h"
#include "engine/Task.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace engine {

using namespace taskfiles;
using partseries::partName;

namespace {

// A part is glued as it was when the series was listed: a part that another glue, a cut or a resumed
// download has changed since would make an output of neither state.
[[noreturn]] void failChanged(const platform::Item& part)
{
    throw TaskError(part.path(), core::multilingual::getString(QStringLiteral("AppErrorPartChanged")));
}

} // namespace

struct GlueStep::Output {
    explicit Output(const WriteSettings& writing)
        : file(writing)
    {
    }

    QString meant; // the name it is meant to get
    platform::Item item; // under that name; null when a stop came before one was found
    PendingFile file;
    struct stat st;
    platform::ItemList glued;
    // Each glued part as it was read: one written to or swapped after its turn would leave a result that no
    // longer matches it, and the trash would take a file that was never glued.
    std::vector<ReadPart> read;
    qint64 written = 0;
};

GlueStep::GlueStep(Task* parent)
    : SeriesStep(parent)
{
    encoding = false;
}

GlueStep::~GlueStep() = default;

QString GlueStep::startingName(const platform::Item& selected, bool firstStep)
{
    m_standIn = {};
    if (firstStep) return selected.name();
    const auto self = std::find_if(parentTask->steps.begin(), parentTask->steps.end(),
        [this](const std::unique_ptr<TaskStep>& step) { return step.get() == this; });
    const auto* previous = self != parentTask->steps.begin() && self != parentTask->steps.end()
        ? dynamic_cast<const GlueStep*>(std::prev(self)->get())
        : nullptr;
    // (One that passed its input on made nothing, and meant no other name.)
    if (!previous || previous->outputs == previous->inputs || previous->fileName == selected.name())
        return selected.name();
    m_standIn = selected;
    return previous->fileName;
}

bool GlueStep::findPart(int dir, const QByteArray& inFolder, bool* waited)
{
    for (;;) {
        const bool downloading = partseries::isDownloading(dir, inFolder);
        struct stat st;
        if (!downloading && ::fstatat(dir, inFolder.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            m_partIsFile = S_ISREG(st.st_mode);
            return true;
        }
        if (!downloading) return false; // gone, or the download was given up
        if (!*waited) {
            *waited = true;
            status = core::multilingual::getString(
                QStringLiteral("MainStatusWaiting"), QString::number(fileIndex));
            parentTask->refreshInfo();
        }
        // Polls once a second; a cancel wakes the sleep at once.
        parentTask->sleep(1000);
        if (parentTask->stop.load()) stop = true;
        if (stop.load()) return false;
    }
}

platform::Item GlueStep::askForMissing(const platform::Item& part)
{
    // When the series goes on beyond the part, the user is asked for it; otherwise it has ended, unless it
    // reached this far when the glue began: then its parts went while it ran (another glue of the same
    // series moved them to the trash, a download was given up), and ending here would give a short file.
    const QStringList names = partseries::folderNames(sourceFolder);
    if (partseries::scanSeries(names, fileName, fileWidth).highest <= fileIndex) {
        if (fileIndex <= m_highestAtStart) fail(part, ENOENT);
        return {};
    }
    engine::MissingPartQuestion question;
    question.title = core::multilingual::getString(
        QStringLiteral("MainMissingFileQuestion"), partName(fileName, fileIndex, fileWidth));
    question.explanation
        = core::multilingual::getString(QStringLiteral("MainMissingFileExplanation"), core::appName());
    question.folder = sourceFolder;
    std::optional<platform::Item> chosen;
    core::MainThreadCall ask([&] { chosen = parentTask->taskHost->askMissingPart(question); });
    if (ask.cancelled() || ask.failed() || !chosen || chosen->isNull()) {
        stop = true;
        return {};
    }
    // The user's answer stands for the part, whatever was listed under its number.
    m_listed.erase(fileIndex);
    return *chosen;
}

platform::Item GlueStep::nextPart()
{
    ++fileIndex;
    m_partInFolder.clear();
    // Past nine digits a name is no part any more: the series ends there.
    if (fileIndex > partseries::MaxPartNumber) return {};
    if (!m_standIn.isNull() && fileIndex == m_standInNumber) return m_standIn;
    const QString name = partName(fileName, fileIndex, fileWidth);
    const platform::Item part = sourceFolder.child(name);
    const int dir = m_sourceDir >= 0 ? m_sourceDir : AT_FDCWD;
    const QByteArray inFolder = QFile::encodeName(m_sourceDir >= 0 ? name : part.path());
    bool waited = false;
    if (findPart(dir, inFolder, &waited)) {
        m_partInFolder = inFolder;
        // A part waited for is taken as its download has left it.
        if (waited) m_listed.erase(fileIndex);
        return part;
    }
    if (waited && stop.load()) return {};
    return askForMissing(part);
}

qint64 GlueStep::listParts(const QStringList& names, qint64 first)
{
    m_listed.clear();
    qint64 total = 0;
    const auto take = [&](qint64 number, int dir, const QByteArray& name) {
        struct stat st;
        // One that cannot be looked at now fails when its turn comes, with the reason of its open.
        if (::fstatat(dir, name.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
        m_listed[number] = { qint64(st.st_size), quint64(st.st_dev), quint64(st.st_ino) };
        total += qint64(st.st_size);
    };
    if (!m_standIn.isNull()) take(m_standInNumber, AT_FDCWD, QFile::encodeName(m_standIn.path()));
    // A part that a browser still writes is taken when its download has ended.
    QSet<QString> downloading;
    for (const QString& name : names)
        if (const QStringView stem = partseries::withoutDownloadMarker(name); stem.size() != name.size())
            downloading.insert(stem.toString());
    const int dir = m_sourceDir >= 0 ? m_sourceDir : AT_FDCWD;
    for (const QString& name : names) {
        const std::optional<qint64> n = partseries::memberNumber(name, fileName, fileWidth);
        if (!n || *n < first || name.size() != partseries::withoutDownloadMarker(name).size()
            || downloading.contains(name) || (!m_standIn.isNull() && *n == m_standInNumber))
            continue;
        take(*n, dir, QFile::encodeName(m_sourceDir >= 0 ? name : sourceFolder.child(name).path()));
    }
    return total;
}

void GlueStep::createOutput(Output& output, int folderFd)
{
    // The output gets its name when it is whole; until then it is written under a temporary one, and this
    // is the name it is meant to get.
    output.meant = core::uniqueFileNameAt(folderFd, performFolder.path(), fileName, { &stop });
    if (output.meant.isEmpty()) {
        if (stop.load()) return;
        fail(performFolder.child(fileName), EEXIST);
    }
    output.item = performFolder.child(output.meant);
    if (!output.file.create(folderFd, output.meant, NewFileMode)) fail(output.item, errno);
    // An output that is itself a part (data.001 glued from data.001.001) grows a series of its own.
    const QString series = partseries::seriesOfPart(output.item.name());
    if (!series.isEmpty()) setSeriesWritten(performFolder.child(series));
    if (::fstat(output.file.fd(), &output.st) != 0) fail(output.item, errno);
}

int GlueStep::openPart(const platform::Item& part, const Output& output, struct stat* st)
{
    Descriptor in(m_partInFolder.isEmpty() ? openRegularFile(part, st)
                                           : openRegularFileAt(m_sourceDir < 0 ? AT_FDCWD : m_sourceDir,
                                               m_partInFolder.constData(), part, st, m_partIsFile));
    // Appending the output to itself would never reach an end.
    if (st->st_dev == output.st.st_dev && st->st_ino == output.st.st_ino)
        throw TaskError(part.path(), core::multilingual::getString(QStringLiteral("AppErrorPartIsOutput")));
    // A part listed when the glue began must still be that file, of that size. One found since (a download
    // that has ended, a file chosen for a missing part) is taken as it is now.
    const auto listed = m_listed.find(fileIndex);
    if (listed != m_listed.end()
        && (listed->second.size != qint64(st->st_size) || listed->second.device != quint64(st->st_dev)
            || listed->second.inode != quint64(st->st_ino)))
        failChanged(part);
    return in.release();
}

void GlueStep::copyPart(
    int in, const platform::Item& part, qint64 size, int out, const platform::Item& output)
{
    // Another glue or a cut still writing it, or a download resumed, may change the part while it is read,
    // and what came out would be short or hold bytes of two states.
    chunkWritten(part, 0);
    qint64 done = 0;
    while (done < size) {
        const qint64 want = std::min(size - done, ChunkSize);
        const qint64 got = copyChunk(in, part, out, output, want);
        if (got < want) failChanged(part);
        done += got;
        ++progress;
        parentTask->refreshInfo();
        chunkWritten(part, done);
        if (stop.load()) return;
    }
    // It must end exactly there, and still be that long.
    char more;
    if (readFull(in, part, &more, 1) != 0) failChanged(part);
    struct stat st;
    if (::fstat(in, &st) != 0) fail(part, errno);
    if (qint64(st.st_size) != size) failChanged(part);
}

void GlueStep::glueParts(Output& output)
{
    for (;;) {
        const platform::Item part = nextPart();
        if (part.isNull()) break;
        struct stat st;
        Descriptor in(openPart(part, output, &st));
        status = core::multilingual::getString(
            QStringLiteral("MainStatusAddingPart"), QString::number(fileIndex));
        parentTask->refreshInfo();
        copyPart(in.get(), part, qint64(st.st_size), output.file.fd(), output.item);
        output.written += qint64(st.st_size);
        in.close();
        output.glued.append(part);
        if (m_partInFolder.isEmpty())
            output.read.push_back({ AT_FDCWD, QFile::encodeName(part.path()), st });
        else
            output.read.push_back({ m_sourceDir < 0 ? AT_FDCWD : m_sourceDir, m_partInFolder, st });
        parentTask->refreshInfo();
        if (stop.load()) break;
    }
}

void GlueStep::requireUnchanged(const Output& output)
{
    // The output is the sum of its parts, or nothing: no other writer may have reached it.
    struct stat now;
    if (::fstat(output.file.fd(), &now) != 0) fail(output.item, errno);
    if (qint64(now.st_size) != output.written) failChanged(output.item);
    for (qsizetype i = 0; i < output.glued.size(); ++i) {
        const ReadPart& was = output.read[size_t(i)];
        if (::fstatat(was.dir, was.name.constData(), &now, 0) != 0 || !sameFileState(was.st, now))
            failChanged(output.glued[i]);
    }
}

bool GlueStep::nameOutput(Output& output, int folderFd)
{
    if (!output.file.finish(true)) fail(output.item, errno);
    // Under the name it was meant to get, unless something has taken that meanwhile.
    QString made;
    if (!commitFree(output.file, folderFd, performFolder.path(), output.meant, &made, { &stop })) {
        if (errno == ECANCELED) return false;
        fail(performFolder.child(made), errno);
    }
    output.item = performFolder.child(made);
    return true;
}

void GlueStep::decode()
{
    if (inputs.isEmpty()) return;
    const platform::Item selected = inputs.first();
    const bool firstStep = parentTask->steps.empty() || parentTask->steps.front().get() == this;
    // A step after this one reads the output (unpacks it, or glues it as a part): it reads faster from
    // memory.
    m_keepWritten = !parentTask->steps.empty() && parentTask->steps.back().get() != this;
    // A glue after another step finds its parts beside what that step made.
    if (!firstStep || sourceFolder.isNull()) sourceFolder = selected.parent();

    const QString selectedName = startingName(selected, firstStep);
    const partseries::PartOfName split = partseries::splitPartName(selectedName);
    fileName = split.base;
    // One look at the folder serves the width, the first scan and the count: a series of a thousand parts
    // fills a long folder.
    const QStringList names = partseries::folderNames(sourceFolder);
    fileWidth = partseries::seriesWidth(split.number, fileName, names);
    if (!m_standIn.isNull())
        m_standInNumber = partseries::memberNumber(selectedName, fileName, fileWidth).value_or(-1);
    const partseries::SeriesScan scan = partseries::scanSeries(names, fileName, fileWidth);
    if (!firstStep && !scan.any) {
        // Nothing to glue here: what came in goes on as it is, and nothing is made that could be trashed
        // as an intermediate file.
        outputs = inputs;
        return;
    }
    m_highestAtStart = scan.highest;
    const qint64 firstPart = partseries::firstPartNumber(sourceFolder, fileName, fileWidth);
    fileIndex = firstPart - 1;
    const qint64 selectedSize = std::max<qint64>(selected.size(), 0);
    progressMaximum = ((selectedSize + ChunkSize - 1) / ChunkSize) * partseries::partCount(scan, firstPart);

    // Each part is looked up by its name in the folder held open here, rather than by a walk down its
    // whole path for every marker, look and open: a series of many small parts spends its time there.
    Descriptor sourceDir(
        ::open(QFile::encodeName(sourceFolder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    m_sourceDir = sourceDir.get(); // -1 when the folder cannot be opened: the parts are then taken by path
    struct SourceDirGone {
        int& dir;
        ~SourceDirGone() { dir = -1; }
    } sourceDirGone { m_sourceDir };

    const Descriptor folder(openFolder(performFolder));
    requireSpace(folder.get(), performFolder, listParts(names, firstPart));
    Output output(writing);
    createOutput(output, folder.get());
    if (output.item.isNull()) return; // stopped while a free name was sought
    glueParts(output);
    if (stop.load()) return; // the unfinished output goes with its temporary
    // Not one part found (the chosen one went before the glue began): an empty file is no result.
    if (output.glued.isEmpty()) fail(sourceFolder.child(partName(fileName, firstPart, fileWidth)), ENOENT);
    requireUnchanged(output);
    if (!nameOutput(output, folder.get())) return;
    outputs.append(output.item);

    parentTask->readPreferences();
    if (parentTask->preferences().movePartsToTrash) parentTask->filesToTrash.append(output.glued);
}

} // namespace engine
