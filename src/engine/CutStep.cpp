#include "engine/CutStep.h"
#include "core/FreeNames.h"
#include "core/Multilingual.h"
#include "core/StringUtils.h"
#include "engine/PartSeries.h"
#include "engine/RegularFiles.h"
#include "engine/Task.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <unistd.h>

namespace engine {

using namespace taskfiles;
using partseries::partName;

struct CutStep::Cut {
    explicit Cut(const WriteSettings& writing)
        : first(writing)
    {
    }

    platform::Item source;
    Descriptor in;
    struct stat opened; // the source when it was opened
    struct stat st; // and when it was last looked at
    qint64 consumed = 0; // bytes of it cut so far
    Descriptor folder; // the output folder, held open
    partseries::SeriesClaim claim;
    bool named = false; // whether a part of the series has its name
    // Part 1 is named last, when every other part is whole: the parts of a cut that was killed or stopped
    // lack their first one, so that a glue asks for it instead of joining a short file. Until then it waits
    // without a name, open, like the part being written: a killed cut leaves no temporary.
    PendingFile first;
    // The other parts wait the same way in batches, made durable together and then named in order: a
    // stop or a failure before that names none of a batch.
    std::unique_ptr<DurableBatch> batch;
    qint64 nextToName = 2;
};

CutStep::CutStep(Task* parent)
    : SeriesStep(parent)
{
    encoding = true;
}

CutStep::~CutStep() = default;

int CutStep::openSource(const platform::Item& source, struct stat* st) const
{
    if (!heldInput) return openRegularFile(source, st);
    Descriptor fd(heldInput->file.openForReading());
    if (fd.get() < 0 || ::fstat(fd.get(), st) != 0) fail(source, errno);
    return fd.release();
}

void CutStep::startCut(Cut& cut)
{
    // The file chosen may have been swapped for a FIFO or a device since: the open must not wait, and the
    // cut must end.
    cut.in.reset(openSource(cut.source, &cut.st));
    cut.opened = cut.st;
    progressMaximum = qint64(cut.st.st_size) >> 20;
    fileName = cut.claim.take(cut.source.name(), performFolder);
    // A part of a name or path longer than the file system takes could be made through the folder's
    // descriptor, but no other program could open it by its path: refused before anything is written.
    const platform::Item lastPart = performFolder.child(
        partName(fileName, std::max<qint64>((qint64(cut.st.st_size) - 1) / partSize + 1, 1)));
    if (QFile::encodeName(lastPart.name()).size() > NAME_MAX
        || QFile::encodeName(lastPart.path()).size() >= PATH_MAX)
        fail(lastPart, ENAMETOOLONG);
    cut.folder.reset(openFolder(performFolder));
    requireSpace(cut.folder.get(), performFolder, qint64(cut.st.st_size));
    cut.batch = std::make_unique<DurableBatch>(cut.folder.get(), writing);
    // Known before the first part exists, so that no glue request can take the series while it grows.
    setSeriesWritten(performFolder.child(fileName));
}

void CutStep::namePart(Cut& cut, PendingFile& file, qint64 number)
{
    // Until the series has a named part, a part of it that another program named since the folder was read
    // moves the whole series on to the next free base name; after that, a part under another base would
    // break the series, and the cut fails.
    for (;;) {
        const platform::Item part = performFolder.child(partName(fileName, number));
        // (Its own parts have no names yet: any part of the series is another's.)
        const bool taken = !cut.named && partseries::seriesIn(performFolder, false).contains(fileName);
        if (!taken && file.commit(part.name())) {
            cut.named = true;
            // Listed once it has its name: a failure or a cancel from here on trashes it.
            if (number == 1)
                outputs.prepend(part);
            else
                outputs.append(part);
            return;
        }
        if (!taken && (errno != EEXIST || cut.named)) fail(part, errno);
        const core::stringutils::DotSplit split = core::stringutils::splitAtFirstDot(fileName);
        fileName = cut.claim.take(
            core::addOneToFileName(split.stem.toString()) + split.rest.toString(), performFolder);
        setSeriesWritten(performFolder.child(fileName));
    }
}

void CutStep::passBatch(Cut& cut)
{
    // A failed sync is told as one of the first file of the batch: which file it belongs to is not known.
    if (!cut.batch->pass())
        fail(performFolder.child(partName(fileName, cut.nextToName == 2 ? 1 : cut.nextToName)), errno);
    if (stop.load()) return;
    for (const std::unique_ptr<PendingFile>& file : cut.batch->ready())
        namePart(cut, *file, cut.nextToName++);
    cut.batch->clearReady();
}

bool CutStep::writePart(Cut& cut, PendingFile& out, qint64 number)
{
    const platform::Item part = performFolder.child(partName(fileName, number));
    if (!out.create(cut.folder.get(), part.name(), NewFileMode)) fail(part, errno);
    status = core::multilingual::getString(QStringLiteral("MainStatusCreatingPart"), QString::number(number));
    chunkWritten(part, 0);

    qint64 left = partSize;
    while (left > 0) {
        const qint64 want = std::min(left, ChunkSize);
        const qint64 got = copyChunk(cut.in.get(), cut.source, out.fd(), part, want);
        if (got == 0) return false;
        left -= got;
        cut.consumed += got;
        ++progress;
        parentTask->refreshInfo();
        chunkWritten(part, partSize - left);
        if (stop.load()) return true; // the unfinished part goes with its temporary, the batch with theirs
        if (got < want) return false;
    }
    return true;
}

void CutStep::requireUnchanged(const Cut& cut)
{
    // A source cut short, grown or written to while it was read would give a series of neither state,
    // complete in its look once part 1 has its name.
    struct stat now;
    if (::fstat(cut.in.get(), &now) != 0) fail(cut.source, errno);
    if (cut.consumed != qint64(cut.opened.st_size) || !sameFileState(cut.opened, now))
        throw TaskError(
            cut.source.path(), core::multilingual::getString(QStringLiteral("AppErrorSourceChanged")));
}

void CutStep::encode()
{
    if (partSize < 1) throw std::invalid_argument("CutStep: a part must hold at least one byte");
    if (inputs.isEmpty()) return;
    Cut cut(writing);
    cut.source = inputs.first();
    startCut(cut);

    for (qint64 number = 1;; ++number) {
        // The size is asked again where the cut reaches the end it last saw, so that a source of a whole
        // number of parts gets no empty last part; a source that changed meanwhile fails at the end.
        if (cut.consumed >= qint64(cut.st.st_size) && ::fstat(cut.in.get(), &cut.st) != 0)
            fail(cut.source, errno);
        if (cut.consumed >= qint64(cut.st.st_size)) break;

        auto later = number == 1 ? nullptr : std::make_unique<PendingFile>(writing);
        PendingFile& out = number == 1 ? cut.first : *later;
        const qint64 before = cut.consumed;
        const bool more = writePart(cut, out, number);
        if (stop.load()) return;
        if (number == 1)
            cut.batch->keep(cut.first, cut.consumed - before);
        else
            cut.batch->add(std::move(later), cut.consumed - before);
        if (cut.batch->isFull()) passBatch(cut);
        if (stop.load() || !more) break;
    }
    while (!cut.batch->isIdle() && !stop.load())
        passBatch(cut);
    if (stop.load()) return;
    requireUnchanged(cut);
    if (cut.consumed > 0) namePart(cut, cut.first, 1);
}

} // namespace engine
