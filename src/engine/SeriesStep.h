#pragma once
// What a cut and a glue have in common: the series of part files they write, and the copying of chunks
// into a part or a glued file.
#include "engine/TaskStep.h"
#include <QString>
#include <memory>
#include <mutex>

namespace engine {

class SeriesStep : public TaskStep {
public:
    using TaskStep::TaskStep;
    ~SeriesStep() override;

    QString fileName; // base name of the parts

    // The series this step writes parts of, as its folder's child named by the base (a cut's parts; a
    // glue's output when that is itself a part, as data.001 glued from data.001.001); null while there is
    // none. A glue request refuses such a series: its parts are still growing. Any thread.
    platform::Item seriesWritten() const;
    void setSeriesWritten(const platform::Item& base);

protected:
    // Copies up to want bytes from in to out at their current offsets; fewer only at the end of in.
    qint64 copyChunk(int in, const platform::Item& from, int out, const platform::Item& to, qint64 want);
    // Tells the task's observer that done bytes of file are through (0: it has just been started).
    void chunkWritten(const platform::Item& file, qint64 done) const;

    bool m_keepWritten = false; // the output stays in the page cache, for the step that reads it next

private:
    bool m_copyRange = true; // copy_file_range works between the files at hand
    std::unique_ptr<char[]> m_buffer; // the read/write fallback's one chunk, made when first needed
    mutable std::mutex m_seriesMutex;
    platform::Item m_seriesWritten;
};

} // namespace engine
