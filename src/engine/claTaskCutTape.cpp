#include "engine/claTaskCutTape.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/StringUtils.h"
#include "core/claMainThreadExecutor.h"
#include "engine/RequestRules.h"
#include "engine/claPartFiles.h"
#include "engine/claTaskError.h"
#include "engine/claTaskFiles.h"
#include "engine/claTaskThread.h"
#include "platform/Files.h"
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace taskfiles;

namespace {

// What browsers put behind the name of a file while they download it.
const QLatin1String DownloadMarkers[] = {
    QLatin1String(".download"),
    QLatin1String(".part"),
    QLatin1String(".crdownload"),
};

QStringView withoutDownloadMarker(QStringView name)
{
    for (const QLatin1String& marker : DownloadMarkers)
        if (name.endsWith(marker)) return name.chopped(marker.size());
    return name;
}

// The names in folder, hidden ones included; none when it cannot be read.
QStringList folderNames(const Item& folder)
{
    QStringList names;
    if (folder.isNull()) return names;
    DIR* dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.append(QFile::decodeName(n));
    }
    ::closedir(dir);
    return names;
}

// The largest part number: nine digits (requestrules::IsGlueField), far below any counter's limit.
constexpr qint64 MaxPartNumber = 999999999;

// The field of a member of the series base: what follows base + "." up to a download marker, when that is
// a part number (three to nine ASCII digits); empty for any other name.
QStringView memberField(const QString& name, const QString& base)
{
    if (name.size() <= base.size() + 1 || !name.startsWith(base) || name.at(base.size()) != u'.') return {};
    const QStringView digits = withoutDownloadMarker(QStringView(name).mid(base.size() + 1));
    return requestrules::IsGlueField(digits) ? digits : QStringView();
}

// Whether a part number is written as a series of width digits writes it: zero-padded to width, longer
// only without leading zeros (.999 is followed by .1000, .0999 by .1000).
bool fitsWidth(QStringView digits, int width)
{
    return digits.size() == width || (digits.size() > width && digits.front() != u'0');
}

// The number of a member of the series base whose numbers have width digits, maybe followed by a download
// marker; none for any other name.
std::optional<qint64> memberNumber(const QString& name, const QString& base, int width)
{
    const QStringView digits = memberField(name, base);
    if (digits.isEmpty() || !fitsWidth(digits, width)) return {};
    return digits.toLongLong();
}

// The width of the numbers of the series base that the part numbered number belongs to. Leading zeros
// tell it (.0001: four). Without them a number of four or more digits may continue a series of fewer:
// the series' width is then that of the shortest number of its kind in the folder (.1000 beside .999
// belongs to a series of three digits, beside .0999 to one of four).
int seriesWidth(QStringView number, const QString& base, const QStringList& names)
{
    if (!requestrules::IsGlueField(number)) return 3;
    if (number.size() == 3 || number.front() == u'0') return int(number.size());
    int width = int(number.size());
    for (const QString& name : names) {
        const QStringView digits = memberField(name, base);
        if (!digits.isEmpty() && digits.size() < width) width = int(digits.size());
    }
    return width;
}

// The series base + rest of which the folder holds parts: items named base + rest + "." + three or more
// digits, maybe followed by a download marker. Any number of digits counts: a cut keeps clear of whatever a
// glue might take for its series. With temporaries, the parts that runs still alive are writing count too.
QSet<QString> seriesIn(const Item& folder, bool withTemporaries)
{
    QSet<QString> taken;
    const Descriptor dir(folder.isNull()
            ? -1
            : ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString& listed : folderNames(folder)) {
        QString name = listed;
        if (const std::optional<QString> meant = nameOfTemporary(listed)) {
            // What a killed run left is rubbish that takes no name.
            if (!withTemporaries || !isLiveTemporary(dir.get(), listed)) continue;
            name = *meant;
        }
        const QStringView stem = withoutDownloadMarker(name);
        const qsizetype dot = stem.lastIndexOf(u'.');
        if (dot < 0) continue;
        const QStringView digits = stem.mid(dot + 1);
        if (digits.size() >= 3 && StringUtils::IsAsciiDigits(digits)) taken.insert(stem.left(dot).toString());
    }
    return taken;
}

// The series that the cuts of this process are writing, by the path of their base. Their parts get names
// only when whole, part 1 only at the end: until then only this tells another cut to keep clear of them.
std::mutex g_claimsMutex;
QSet<QString> g_claims;

// The first base name from base on, counted up, of which folder holds no part and no cut of this process
// writes any. Called with g_claimsMutex held.
QString freePartBase(QString base, const QString& rest, const Item& folder)
{
    const QSet<QString> taken = seriesIn(folder, true);
    while (taken.contains(base + rest) || g_claims.contains(folder.child(base + rest).path()))
        base = core::addOneToFileName(base);
    return base + rest;
}

// A name split before its first dot, where the counting goes: "archive 1.tar.gz".
std::pair<QString, QString> baseAndRest(const QString& name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return { dot < 0 ? name : name.left(dot), dot < 0 ? QString() : name.mid(dot) };
}

// The series a cut writes, claimed for it from the moment it is chosen until the cut ends.
class SeriesClaim {
public:
    SeriesClaim() = default;
    ~SeriesClaim() { release(); }
    SeriesClaim(const SeriesClaim&) = delete;
    SeriesClaim& operator=(const SeriesClaim&) = delete;

    // Gives up the series claimed so far and claims the first free one from base on; answers its name.
    QString take(const QString& base, const QString& rest, const Item& folder)
    {
        std::lock_guard lock(g_claimsMutex);
        g_claims.remove(m_path);
        const QString name = freePartBase(base, rest, folder);
        m_path = folder.child(name).path();
        g_claims.insert(m_path);
        return name;
    }
    void release()
    {
        std::lock_guard lock(g_claimsMutex);
        g_claims.remove(m_path);
        m_path.clear();
    }

private:
    QString m_path;
};

// A part waits while a browser still writes it under one of the download names beside it. The part is
// named relative to the folder open at dir, or by its path with AT_FDCWD.
bool isDownloading(int dir, const QByteArray& part)
{
    struct stat st;
    for (const QLatin1String& marker : DownloadMarkers)
        if (::fstatat(dir, (part + marker.data()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return false;
}

bool isDownloading(const Item& part)
{
    return isDownloading(AT_FDCWD, QFile::encodeName(part.path()));
}

// A part is glued as it was when the series was listed: a part that another glue, a cut or a resumed
// download has changed since would make an output of neither state.
// The same file, unchanged since it was looked at: a write, a truncation or a swap shows in one of these.
bool sameFileState(const struct stat& was, const struct stat& now)
{
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size
        && now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

[[noreturn]] void failChanged(const Item& part)
{
    throw claTaskError(part.path(), Multilingual::GetString(QStringLiteral("AppErrorPartChanged")));
}

} // namespace

claTaskCutTape::~claTaskCutTape() = default;

QString claTaskCutTape::PartName(const QString& base, qint64 k, int width)
{
    return base + QLatin1Char('.') + QStringLiteral("%1").arg(k, width, 10, QLatin1Char('0'));
}

Item claTaskCutTape::SeriesWritten() const
{
    std::lock_guard<std::mutex> lock(m_seriesMutex);
    return m_seriesWritten;
}

void claTaskCutTape::SetSeriesWritten(const Item& base)
{
    std::lock_guard<std::mutex> lock(m_seriesMutex);
    m_seriesWritten = base;
}

QString claTaskCutTape::GetUniqueFilenameForPartFiles(const QString& name, const Item& folder)
{
    const auto [base, rest] = baseAndRest(name);
    std::lock_guard lock(g_claimsMutex);
    return freePartBase(base, rest, folder);
}

int claTaskCutTape::OpenSource(const Item& source, struct stat* st) const
{
    if (!HeldInput) return openRegularFile(source, st);
    Descriptor fd(HeldInput->file.openForReading());
    if (fd.get() < 0 || ::fstat(fd.get(), st) != 0) fail(source, errno);
    return fd.release();
}

qint64 claTaskCutTape::CopyChunk(int in, const Item& from, int out, const Item& to, qint64 want)
{
    qint64 done = 0;
    bool endSeen = false;
    while (m_copyRange && done < want) {
        const ssize_t n = copyRange(in, out, to, want - done, m_keepWritten);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) {
            // The end of the input, which the read below confirms: some file systems answer 0 for
            // files they cannot copy this way.
            endSeen = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            m_copyRange = false; // not between these files: read and write for the rest of the step
        // Any other error: the read and write below meet it too, and tell which file it belongs to.
        break;
    }
    if (done == want) return done;

    if (!m_buffer) m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
    while (done < want) {
        const qint64 n = readFull(in, from, m_buffer.get(), std::min(want - done, ChunkSize));
        if (n == 0) break;
        if (endSeen) m_copyRange = false; // it said "end" where there was more
        writeAll(out, to, m_buffer.get(), n, m_keepWritten);
        done += n;
    }
    return done;
}

void claTaskCutTape::Event_Encode()
{
    if (PartSize < 1) throw std::invalid_argument("claTaskCutTape: a part must hold at least one byte");
    if (FileInput.isEmpty()) return;
    const Item source = FileInput.first();

    // The file chosen may have been swapped for a FIFO or a device since: the open must not wait, and the
    // cut must end.
    struct stat st;
    Descriptor in(OpenSource(source, &st));
    const struct stat opened = st;
    ProgressMaximum = qint64(st.st_size) >> 20;
    SeriesClaim claim;
    {
        const auto [base, rest] = baseAndRest(source.name());
        FileName = claim.take(base, rest, PerformFolder);
    }
    // A part of a name or path longer than the file system takes could be made through the folder's
    // descriptor, but no other program could open it by its path: refused before anything is written.
    const Item lastPart = PerformFolder.child(
        PartName(FileName, std::max<qint64>((qint64(st.st_size) - 1) / PartSize + 1, 1)));
    if (QFile::encodeName(lastPart.name()).size() > NAME_MAX
        || QFile::encodeName(lastPart.path()).size() >= PATH_MAX)
        fail(lastPart, ENAMETOOLONG);
    const Descriptor folder(openFolder(PerformFolder));
    requireSpace(folder.get(), PerformFolder, qint64(st.st_size));
    // Known before the first part exists, so that no glue request can take the series while it grows.
    SetSeriesWritten(PerformFolder.child(FileName));

    // Gives a whole part its name. Until the series has a named part, a part of it that another program
    // named since the folder was read moves the whole series on to the next free base name; after that, a
    // part under another base would break the series, and the cut fails.
    bool named = false;
    const auto name = [&](PendingFile& file, qint64 number) {
        for (;;) {
            const Item part = PerformFolder.child(PartName(FileName, number));
            // (Its own parts have no names yet: any part of the series is another's.)
            const bool taken = !named && seriesIn(PerformFolder, false).contains(FileName);
            if (!taken && file.commit(part.name())) {
                named = true;
                // Listed once it has its name: a failure or a cancel from here on trashes it.
                if (number == 1)
                    FileOutput.prepend(part);
                else
                    FileOutput.append(part);
                return;
            }
            if (!taken && (errno != EEXIST || named)) fail(part, errno);
            const auto [base, rest] = baseAndRest(FileName);
            FileName = claim.take(core::addOneToFileName(base), rest, PerformFolder);
            SetSeriesWritten(PerformFolder.child(FileName));
        }
    };

    // Part 1 is named last, when every other part is whole: the parts of a cut that was killed or stopped
    // lack their first one, so that a glue asks for it instead of joining a short file. Until then it waits
    // without a name, open, like the part being written: a killed cut leaves no temporary.
    PendingFile first;
    // The other parts wait the same way in batches, made durable together and then named in order: a
    // stop or a failure before that names none of a batch.
    DurableBatch batch(folder.get());
    qint64 nextToName = 2;
    const auto pass = [&] {
        // A failed sync is told as one of the first file of the batch: which file it belongs to is not known.
        if (!batch.pass())
            fail(PerformFolder.child(PartName(FileName, nextToName == 2 ? 1 : nextToName)), errno);
        if (Stop.load()) return;
        for (const std::unique_ptr<PendingFile>& file : batch.ready())
            name(*file, nextToName++);
        batch.clearReady();
    };
    qint64 consumed = 0;
    bool atEnd = false;
    for (qint64 i = 1; !atEnd; ++i) {
        // The size is asked again where the cut reaches the end it last saw, so that a source of a whole
        // number of parts gets no empty last part; a source that changed meanwhile fails at the end.
        if (consumed >= qint64(st.st_size) && ::fstat(in.get(), &st) != 0) fail(source, errno);
        if (consumed >= qint64(st.st_size)) break;

        std::unique_ptr<PendingFile> later = i == 1 ? nullptr : std::make_unique<PendingFile>();
        PendingFile& out = i == 1 ? first : *later;
        const Item part = PerformFolder.child(PartName(FileName, i));
        if (!out.create(folder.get(), part.name(), NewFileMode)) fail(part, errno);
        Status = Multilingual::GetString(QStringLiteral("MainStatusCreatingPart"), QString::number(i));
        if (BetweenChunks) BetweenChunks(part, 0);

        qint64 left = PartSize;
        while (left > 0) {
            const qint64 want = std::min(left, ChunkSize);
            const qint64 got = CopyChunk(in.get(), source, out.fd(), part, want);
            if (got == 0) {
                atEnd = true;
                break;
            }
            left -= got;
            consumed += got;
            ++Progress;
            Parent->RefreshInfo();
            if (BetweenChunks) BetweenChunks(part, PartSize - left);
            if (Stop.load()) return; // the unfinished part goes with its temporary, the batch with theirs
            if (got < want) {
                atEnd = true;
                break;
            }
        }
        if (i == 1)
            batch.keep(first, PartSize - left);
        else
            batch.add(std::move(later), PartSize - left);
        if (batch.isFull()) pass();
        if (Stop.load()) return;
    }
    while (!batch.isIdle() && !Stop.load())
        pass();
    if (Stop.load()) return;
    // A source cut short, grown or written to while it was read would give a series of neither state,
    // complete in its look once part 1 has its name.
    if (::fstat(in.get(), &st) != 0) fail(source, errno);
    if (consumed != qint64(opened.st_size) || !sameFileState(opened, st))
        throw claTaskError(source.path(), Multilingual::GetString(QStringLiteral("AppErrorSourceChanged")));
    if (consumed > 0) name(first, 1);
}

claTaskCutTape::SeriesScan claTaskCutTape::ScanSeries() const
{
    return ScanSeries(folderNames(SourceFolder));
}

claTaskCutTape::SeriesScan claTaskCutTape::ScanSeries(const QStringList& names) const
{
    SeriesScan scan;
    for (const QString& name : names) {
        if (const std::optional<qint64> n = memberNumber(name, FileName, FileWidth)) {
            scan.Any = true;
            scan.Highest = std::max(scan.Highest, *n);
        }
    }
    return scan;
}

qint64 claTaskCutTape::GetFileMaximum(const SeriesScan& scan) const
{
    qint64 count = std::max<qint64>(scan.Highest, 0);
    if (FileIndex == -1) ++count; // the series starts at .000
    return count;
}

Item claTaskCutTape::GetNextFile()
{
    ++FileIndex;
    m_partInFolder.clear();
    // Past nine digits a name is no part any more: the series ends there.
    if (FileIndex > MaxPartNumber) return {};
    if (!m_standIn.isNull() && FileIndex == m_standInNumber) return m_standIn;
    const QString name = PartName(FileName, FileIndex, FileWidth);
    const Item part = SourceFolder.child(name);
    const int dir = m_sourceDir >= 0 ? m_sourceDir : AT_FDCWD;
    const QByteArray inFolder = QFile::encodeName(m_sourceDir >= 0 ? name : part.path());

    bool waiting = false;
    for (;;) {
        const bool downloading = isDownloading(dir, inFolder);
        struct stat st;
        if (!downloading && ::fstatat(dir, inFolder.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            m_partInFolder = inFolder;
            m_partIsFile = S_ISREG(st.st_mode);
            // A part waited for is taken as its download has left it.
            if (waiting) m_listed.erase(FileIndex);
            return part;
        }
        if (!downloading) break; // gone, or the download was given up
        if (!waiting) {
            waiting = true;
            Status = Multilingual::GetString(QStringLiteral("MainStatusWaiting"), QString::number(FileIndex));
            Parent->RefreshInfo();
        }
        // Polls once a second; a cancel wakes the sleep at once.
        Parent->Sleep(1000);
        if (Parent->Stop.load()) Stop = true;
        if (Stop.load()) return {};
    }

    // Missing. When the series goes on beyond it, the user is asked for it; otherwise it has ended, unless
    // it reached this far when the glue began: then its parts went while it ran (another glue of the same
    // series moved them to the trash, a download was given up), and ending here would give a short file.
    if (ScanSeries().Highest <= FileIndex) {
        if (FileIndex <= m_highestAtStart) fail(part, ENOENT);
        return {};
    }
    engine::MissingPartQuestion question;
    question.title = Multilingual::GetString(
        QStringLiteral("MainMissingFileQuestion"), PartName(FileName, FileIndex, FileWidth));
    question.explanation
        = Multilingual::GetString(QStringLiteral("MainMissingFileExplanation"), core::appName());
    question.folder = SourceFolder;
    std::optional<Item> chosen;
    claMainThreadCall ask([&] { chosen = Parent->Host->askMissingPart(question); });
    if (ask.Cancelled() || ask.Failed() || !chosen || chosen->isNull()) {
        Stop = true;
        return {};
    }
    // The user's answer stands for the part, whatever was listed under its number.
    m_listed.erase(FileIndex);
    return *chosen;
}

qint64 claTaskCutTape::ListParts(const QStringList& names, qint64 first)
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
        if (const QStringView stem = withoutDownloadMarker(name); stem.size() != name.size())
            downloading.insert(stem.toString());
    const int dir = m_sourceDir >= 0 ? m_sourceDir : AT_FDCWD;
    for (const QString& name : names) {
        const std::optional<qint64> n = memberNumber(name, FileName, FileWidth);
        if (!n || *n < first || name.size() != withoutDownloadMarker(name).size()
            || downloading.contains(name) || (!m_standIn.isNull() && *n == m_standInNumber))
            continue;
        take(*n, dir, QFile::encodeName(m_sourceDir >= 0 ? name : SourceFolder.child(name).path()));
    }
    return total;
}

void claTaskCutTape::CopyPart(int in, const Item& part, qint64 size, int out, const Item& output)
{
    // Another glue or a cut still writing it, or a download resumed, may change the part while it is read,
    // and what came out would be short or hold bytes of two states.
    if (BetweenChunks) BetweenChunks(part, 0);
    qint64 done = 0;
    while (done < size) {
        const qint64 want = std::min(size - done, ChunkSize);
        const qint64 got = CopyChunk(in, part, out, output, want);
        if (got < want) failChanged(part);
        done += got;
        ++Progress;
        Parent->RefreshInfo();
        if (BetweenChunks) BetweenChunks(part, done);
        if (Stop.load()) return;
    }
    // It must end exactly there, and still be that long.
    char more;
    if (readFull(in, part, &more, 1) != 0) failChanged(part);
    struct stat st;
    if (::fstat(in, &st) != 0) fail(part, errno);
    if (qint64(st.st_size) != size) failChanged(part);
}

void claTaskCutTape::Event_Decode()
{
    if (FileInput.isEmpty()) return;
    const Item selected = FileInput.first();
    const bool firstStep = Parent->TaskStep.empty() || Parent->TaskStep.front().get() == this;
    // A step after this one reads the output (unpacks it, or glues it as a part): it reads faster from
    // memory.
    m_keepWritten = !Parent->TaskStep.empty() && Parent->TaskStep.back().get() != this;
    // A glue after another step finds its parts beside what that step made.
    if (!firstStep || SourceFolder.isNull()) SourceFolder = selected.parent();

    // A glue before this one may have had to give its output a free name beside an older file of the name
    // it meant (data 1.001 beside an earlier data.001): it is still that part of this series, and the
    // older file is not.
    QString selectedName = selected.name();
    m_standIn = {};
    if (!firstStep) {
        const auto self = std::find_if(Parent->TaskStep.begin(), Parent->TaskStep.end(),
            [this](const std::unique_ptr<claTaskStep>& step) { return step.get() == this; });
        const auto* previous = self != Parent->TaskStep.begin() && self != Parent->TaskStep.end()
            ? dynamic_cast<const claTaskCutTape*>(std::prev(self)->get())
            : nullptr;
        // (One that passed its input on made nothing, and meant no other name.)
        if (previous && !previous->Encode && previous->FileOutput != previous->FileInput
            && previous->FileName != selectedName) {
            m_standIn = selected;
            selectedName = previous->FileName;
        }
    }
    const qsizetype dot = selectedName.lastIndexOf(QLatin1Char('.'));
    FileName = dot < 0 ? selectedName : selectedName.left(dot);
    // One look at the folder serves the width, the first scan and the count: a series of a thousand parts
    // fills a long folder.
    const QStringList names = folderNames(SourceFolder);
    FileWidth
        = seriesWidth(dot < 0 ? QStringView() : QStringView(selectedName).mid(dot + 1), FileName, names);

    if (!m_standIn.isNull()) m_standInNumber = memberNumber(selectedName, FileName, FileWidth).value_or(-1);
    const SeriesScan scan = ScanSeries(names);
    if (!firstStep && !scan.Any) {
        // Nothing to glue here: what came in goes on as it is, and nothing is made that could be trashed
        // as an intermediate file.
        FileOutput = FileInput;
        return;
    }
    m_highestAtStart = scan.Highest;

    const Item zeroPart = SourceFolder.child(PartName(FileName, 0, FileWidth));
    FileIndex = zeroPart.exists() || isDownloading(zeroPart) ? -1 : 0;
    const qint64 firstPart = FileIndex + 1;
    const qint64 count = GetFileMaximum(scan);
    const qint64 selectedSize = std::max<qint64>(selected.size(), 0);
    ProgressMaximum = ((selectedSize + ChunkSize - 1) / ChunkSize) * count;

    // Each part is looked up by its name in the folder held open here, rather than by a walk down its
    // whole path for every marker, look and open: a series of many small parts spends its time there.
    Descriptor sourceDir(
        ::open(QFile::encodeName(SourceFolder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    m_sourceDir = sourceDir.get(); // -1 when the folder cannot be opened: the parts are then taken by path
    struct SourceDirGone {
        int& dir;
        ~SourceDirGone() { dir = -1; }
    } sourceDirGone { m_sourceDir };

    const Descriptor folder(openFolder(PerformFolder));
    requireSpace(folder.get(), PerformFolder, ListParts(names, firstPart));
    // The output gets its name when it is whole; until then it is written under a temporary one, and this
    // is the name it is meant to get.
    const QString meant = core::uniqueFileNameAt(folder.get(), PerformFolder.path(), FileName, { &Stop });
    if (meant.isEmpty()) {
        if (Stop.load()) return;
        fail(PerformFolder.child(FileName), EEXIST);
    }
    Item output = PerformFolder.child(meant);
    PendingFile out;
    if (!out.create(folder.get(), meant, NewFileMode)) fail(output, errno);
    // An output that is itself a part (data.001 glued from data.001.001) grows a series of its own.
    const QString outputName = output.name();
    const qsizetype outputDot = outputName.lastIndexOf(QLatin1Char('.'));
    if (outputDot > 0 && requestrules::IsGlueField(QStringView(outputName).mid(outputDot + 1)))
        SetSeriesWritten(PerformFolder.child(outputName.left(outputDot)));
    struct stat outStat;
    if (::fstat(out.fd(), &outStat) != 0) fail(output, errno);

    ItemList glued;
    // Each glued part as it was read, to be looked at again before the output is named and the parts
    // go to the trash: one written to or swapped after its turn would leave a result that no longer
    // matches it, and the trash would take a file that was never glued.
    struct ReadPart {
        int dir;
        QByteArray name;
        struct stat st;
    };
    std::vector<ReadPart> read;
    qint64 written = 0;
    for (;;) {
        const Item part = GetNextFile();
        if (part.isNull()) break;
        struct stat st;
        Descriptor in(m_partInFolder.isEmpty() ? openRegularFile(part, &st)
                                               : openRegularFileAt(m_sourceDir < 0 ? AT_FDCWD : m_sourceDir,
                                                   m_partInFolder.constData(), part, &st, m_partIsFile));
        // Appending the output to itself would never reach an end.
        if (st.st_dev == outStat.st_dev && st.st_ino == outStat.st_ino)
            throw claTaskError(part.path(), Multilingual::GetString(QStringLiteral("AppErrorPartIsOutput")));
        // A part listed when the glue began must still be that file, of that size. One found since (a
        // download that has ended, a file chosen for a missing part) is taken as it is now.
        const auto listed = m_listed.find(FileIndex);
        if (listed != m_listed.end()
            && (listed->second.Size != qint64(st.st_size) || listed->second.Device != quint64(st.st_dev)
                || listed->second.Inode != quint64(st.st_ino)))
            failChanged(part);

        Status = Multilingual::GetString(QStringLiteral("MainStatusAddingPart"), QString::number(FileIndex));
        Parent->RefreshInfo();
        CopyPart(in.get(), part, qint64(st.st_size), out.fd(), output);
        written += qint64(st.st_size);
        in.close();
        glued.append(part);
        if (m_partInFolder.isEmpty())
            read.push_back({ AT_FDCWD, QFile::encodeName(part.path()), st });
        else
            read.push_back({ m_sourceDir < 0 ? AT_FDCWD : m_sourceDir, m_partInFolder, st });
        Parent->RefreshInfo();
        if (Stop.load()) break;
    }
    if (Stop.load()) return; // the unfinished output goes with its temporary
    // Not one part found (the chosen one went before the glue began): an empty file is no result.
    if (glued.isEmpty()) fail(SourceFolder.child(PartName(FileName, firstPart, FileWidth)), ENOENT);
    // The output is the sum of its parts, or nothing: no other writer may have reached it.
    if (::fstat(out.fd(), &outStat) != 0) fail(output, errno);
    if (qint64(outStat.st_size) != written) failChanged(output);
    for (qsizetype i = 0; i < glued.size(); ++i) {
        const ReadPart& was = read[size_t(i)];
        struct stat now;
        if (::fstatat(was.dir, was.name.constData(), &now, 0) != 0 || !sameFileState(was.st, now))
            failChanged(glued[i]);
    }
    if (!out.finish(true)) fail(output, errno);
    // Under the name it was meant to get, unless something has taken that meanwhile.
    QString made;
    if (!commitFree(out, folder.get(), PerformFolder.path(), meant, &made, { &Stop })) {
        if (errno == ECANCELED) return;
        fail(PerformFolder.child(made), errno);
    }
    output = PerformFolder.child(made);
    FileOutput.append(output);

    Parent->ReadPreferences();
    if (Parent->Preferences().movePartsToTrash) Parent->FileTrash.append(glued);
}
