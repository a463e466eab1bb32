#include "engine/SeriesStep.h"
#include "engine/Task.h"
#include "engine/TaskFiles.h"
#include <algorithm>
#include <cerrno>

namespace engine {

using namespace taskfiles;

SeriesStep::~SeriesStep() = default;

platform::Item SeriesStep::seriesWritten() const
{
    std::lock_guard<std::mutex> lock(m_seriesMutex);
    return m_seriesWritten;
}

void SeriesStep::setSeriesWritten(const platform::Item& base)
{
    std::lock_guard<std::mutex> lock(m_seriesMutex);
    m_seriesWritten = base;
}

qint64 SeriesStep::copyChunk(
    int in, const platform::Item& from, int out, const platform::Item& to, qint64 want)
{
    qint64 done = 0;
    bool endSeen = false;
    while (m_copyRange && done < want) {
        const ssize_t n = copyRange(*writing.disk, in, out, to, want - done, m_keepWritten);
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
        writeAll(*writing.disk, out, to, m_buffer.get(), n, m_keepWritten);
        done += n;
    }
    return done;
}

void SeriesStep::chunkWritten(const platform::Item& file, qint64 done) const
{
    if (parentTask->observer) parentTask->observer->chunkWritten(file, done);
}

} // namespace engine
