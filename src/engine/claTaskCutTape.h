#pragma once
// Cuts one file into numbered part files of a fixed size (Encode), or glues such a series back into one
// file (Decode). Part files are raw slices without any header: name.001, name.002, ... with at least three
// digits (.1000 follows .999); a series may also start at .000. The glue also takes series numbered with
// more digits from the start (split -a 4 writes name.0001, name.0002, ...).
#include "engine/claTaskStep.h"
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

class claTaskCutTape : public claTaskStep {
public:
    using claTaskStep::claTaskStep;
    ~claTaskCutTape() override;

    QString FileName; // base name of the parts
    qint64 FileIndex = 0; // glue: number of the part last looked for
    int FileWidth = 3; // glue: the digits the series writes its numbers with
    qint64 PartSize = 0; // cut: bytes per part, at least 1
    Item SourceFolder; // glue: where the parts are looked for

    // The name of part k of base, its number written with at least width digits: "base.001" ...
    // "base.999", "base.1000"; with width 4 "base.0001".
    static QString PartName(const QString& base, qint64 k, int width = 3);

    // The series this step writes parts of, as its folder's child named by the base (a cut's parts; a
    // glue's output when that is itself a part, as data.001 glued from data.001.001); null while there is
    // none. A glue request refuses such a series: its parts are still growing. Any thread.
    Item SeriesWritten() const;
    void SetSeriesWritten(const Item& base);

    // For tests: called on the worker thread when a part has been made (cut) or opened (glue), with 0, and
    // after each of its chunks, with the part and how many of its bytes are done.
    std::function<void(const Item& part, qint64 done)> BetweenChunks;

    // The base name for the parts of a file called name in folder: counted up before the first "." while
    // the folder holds any part of that base (three or more digits, downloads included, and the hidden
    // temporaries of runs still alive) or a cut of this process writes one.
    static QString GetUniqueFilenameForPartFiles(const QString& name, const Item& folder);

protected:
    void Event_Decode() override; // glue
    void Event_Encode() override; // cut

private:
    // Opens the file to cut: the source, or the archive that the step before left without a name for it.
    int OpenSource(const Item& source, struct stat* st) const;
    // The next part of the series, or null at its end.
    Item GetNextFile();

    // The members of this step's series in SourceFolder (numbers written with FileWidth digits): whether
    // there is any, and the highest number (-1 without members). Downloads still under way count as the
    // part they will become.
    struct SeriesScan {
        bool Any = false;
        qint64 Highest = -1;
    };
    SeriesScan ScanSeries() const;
    SeriesScan ScanSeries(const QStringList& names) const; // of these names of SourceFolder
    qint64 GetFileMaximum(const SeriesScan& scan) const;
    // Takes the size and identity of every member of the series among these names of SourceFolder, from
    // part first on (the stand-in for its number); answers what they hold together, the space the output
    // will take. A part still downloading is left until its download has ended.
    qint64 ListParts(const QStringList& names, qint64 first);

    // Copies up to want bytes from in to out at their current offsets; fewer only at the end of in.
    qint64 CopyChunk(int in, const Item& from, int out, const Item& to, qint64 want);
    // Appends exactly size bytes of the open part to the output, or fails when the part turns out to be
    // shorter or longer than that. Returns early on a stop.
    void CopyPart(int in, const Item& part, qint64 size, int out, const Item& output);

    bool m_copyRange = true; // copy_file_range works between the files at hand
    bool m_keepWritten = false; // the output stays in the page cache, for the step that reads it next
    std::unique_ptr<char[]> m_buffer; // the read/write fallback's one chunk, made when first needed
    qint64 m_highestAtStart = -1; // glue: the highest member number when the glue began
    Item m_standIn; // glue: the previous glue's output, glued for part m_standInNumber
    qint64 m_standInNumber = -1;
    // Glue: each part as ListParts found it, by its number. A part that is another file or of another
    // size when its turn comes has changed since the glue began.
    struct ListedPart {
        qint64 Size = 0;
        quint64 Device = 0;
        quint64 Inode = 0;
    };
    std::map<qint64, ListedPart> m_listed;
    // Glue: SourceFolder, held open while the parts are read (-1 when it could not be opened), and the
    // part GetNextFile found there, by its name in it (by its path without it; empty when the part came
    // from elsewhere), and whether it then was a regular file itself.
    int m_sourceDir = -1;
    QByteArray m_partInFolder;
    bool m_partIsFile = false;

    mutable std::mutex m_seriesMutex;
    Item m_seriesWritten;
};
