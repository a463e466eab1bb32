#pragma once
// Glues a series of part files (engine/PartSeries.h) back into one file.
#include "engine/SeriesStep.h"
#include <map>
#include <sys/stat.h>
#include <vector>

namespace engine {

class GlueStep : public SeriesStep {
public:
    explicit GlueStep(Task* parent);
    ~GlueStep() override;

    qint64 fileIndex = 0; // number of the part last looked for
    int fileWidth = 3; // the digits the series writes its numbers with
    platform::Item sourceFolder; // where the parts are looked for

protected:
    void decode() override;

private:
    struct Output; // the file being glued
    // A glued part as it was read, looked at again before the output is named and the parts go to the
    // trash.
    struct ReadPart {
        int dir;
        QByteArray name;
        struct stat st;
    };

    // The name of the part the glue starts from. A glue before this one may have had to give its output
    // a free name beside an older file of the name it meant (data 1.001 beside an earlier data.001): that
    // output is still that part of this series (m_standIn), and the older file is not.
    QString startingName(const platform::Item& selected, bool firstStep);
    // The next part of the series, or null at its end.
    platform::Item nextPart();
    // Whether the part inFolder (in the folder open at dir) is there, once its download has ended; waited
    // tells whether it had to wait for one. False when the part is gone or the step was stopped.
    bool findPart(int dir, const QByteArray& inFolder, bool* waited);
    // Asks the user for a missing part; null when there is none to ask for or the user gave none.
    platform::Item askForMissing(const platform::Item& part);
    // Takes the size and identity of every member of the series among these names of sourceFolder, from
    // part first on (the stand-in for its number); answers what they hold together, the space the output
    // will take. A part still downloading is left until its download has ended.
    qint64 listParts(const QStringList& names, qint64 first);
    // Creates the output under a temporary name in the folder held open as folderFd.
    void createOutput(Output& output, int folderFd);
    // Appends every part of the series to the output. Returns early on a stop.
    void glueParts(Output& output);
    // Opens the part found by nextPart and makes sure it is the file listed for it.
    int openPart(const platform::Item& part, const Output& output, struct stat* st);
    // Appends exactly size bytes of the open part to the output, or fails when the part turns out to be
    // shorter or longer than that. Returns early on a stop.
    void copyPart(int in, const platform::Item& part, qint64 size, int out, const platform::Item& output);
    // Fails when the output or a glued part has changed since it was written or read.
    void requireUnchanged(const Output& output);
    // Syncs the output and gives it its name; false when a stop came first.
    bool nameOutput(Output& output, int folderFd);

    qint64 m_highestAtStart = -1; // the highest member number when the glue began
    platform::Item m_standIn; // the previous glue's output, glued for part m_standInNumber
    qint64 m_standInNumber = -1;
    // Each part as listParts found it, by its number. A part that is another file or of another size when
    // its turn comes has changed since the glue began.
    struct ListedPart {
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::map<qint64, ListedPart> m_listed;
    // sourceFolder, held open while the parts are read (-1 when it could not be opened), and the part
    // nextPart found there, by its name in it (by its path without it; empty when the part came from
    // elsewhere), and whether it then was a regular file itself.
    int m_sourceDir = -1;
    QByteArray m_partInFolder;
    bool m_partIsFile = false;
};

} // namespace engine
