#pragma once
// Cuts one file into numbered part files of a fixed size (engine/PartSeries.h names them). Part files are
// raw slices without any header.
#include "engine/SeriesStep.h"
#include <sys/stat.h>

namespace engine {

namespace taskfiles {
class PendingFile;
}

class CutStep : public SeriesStep {
public:
    explicit CutStep(Task* parent);
    ~CutStep() override;

    qint64 partSize = 0; // bytes per part, at least 1

protected:
    void encode() override;

private:
    struct Cut; // what one run of the cut holds

    // Opens the file to cut: the source, or the archive that the step before left without a name for it.
    int openSource(const platform::Item& source, struct stat* st) const;
    // Opens the source, chooses the series and makes sure it can be written before anything is.
    void startCut(Cut& cut);
    // Writes part number of the series into out, from where the source was left; false once the source
    // has ended. Returns early on a stop.
    bool writePart(Cut& cut, taskfiles::PendingFile& out, qint64 number);
    // Gives a whole part its name, moving the whole series on to a free base while none of it has one.
    void namePart(Cut& cut, taskfiles::PendingFile& file, qint64 number);
    // Makes the batch durable and names the parts that were synced before.
    void passBatch(Cut& cut);
    // Fails when the source has changed while it was read.
    void requireUnchanged(const Cut& cut);
};

} // namespace engine
