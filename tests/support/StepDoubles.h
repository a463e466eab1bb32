#pragma once
// Stand-ins that tests give a task's steps: an observer that hands each written chunk to a function, and
// a disk that fails.
#include "engine/StepObserver.h"
#include "engine/Task.h"
#include "engine/WriteSettings.h"
#include "platform/Zip.h"
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>

namespace testsupport {

class ChunkWatch final : public engine::StepObserver {
public:
    using Function = std::function<void(const platform::Item& file, qint64 done)>;
    explicit ChunkWatch(Function function)
        : m_function(std::move(function))
    {
    }
    void chunkWritten(const platform::Item& file, qint64 done) override { m_function(file, done); }

private:
    Function m_function;
};

inline std::shared_ptr<engine::StepObserver> watchChunks(ChunkWatch::Function function)
{
    return std::make_shared<ChunkWatch>(std::move(function));
}

// How a disk fails: it takes afterBytes more bytes, all writers' together, and then each write fails with
// error; with atFinish the writes go through and each sync or close that completes a file once it has
// taken afterBytes bytes fails instead.
struct WriteFault {
    int error = 0;
    qint64 afterBytes = 0;
    bool atFinish = false;
};

// The failing disk. The archive writer's writes, taken through an output of its own, count with the
// others.
class FailingDisk final : public engine::taskfiles::Disk, public std::enable_shared_from_this<FailingDisk> {
public:
    explicit FailingDisk(const WriteFault& fault)
        : m_fault(fault)
        , m_left(fault.afterBytes)
    {
    }

    ssize_t write(int fd, const char* data, size_t n) override
    {
        const qint64 allowed = allows(n);
        if (allowed == 0) return -1;
        const ssize_t done = Disk::write(fd, data, size_t(allowed));
        if (done > 0) wrote(done);
        return done;
    }
    ssize_t copyRange(int in, int out, size_t n) override
    {
        const qint64 allowed = allows(n);
        if (allowed == 0) return -1;
        const ssize_t done = Disk::copyRange(in, out, size_t(allowed));
        if (done > 0) wrote(done);
        return done;
    }
    int completing(int) override
    {
        std::lock_guard lock(m_mutex);
        return m_fault.atFinish && m_left <= 0 ? m_fault.error : 0;
    }
    std::shared_ptr<platform::zip::Output> archiveOutput() override
    {
        return std::make_shared<ArchiveOutput>(shared_from_this());
    }

private:
    class ArchiveOutput final : public platform::zip::Output {
    public:
        explicit ArchiveOutput(std::shared_ptr<FailingDisk> disk)
            : m_disk(std::move(disk))
        {
        }
        int writeAt(int fd, const char* data, size_t n, quint64 at) override
        {
            while (n > 0) {
                const qint64 allowed = m_disk->allows(n);
                if (allowed == 0) return errno;
                if (const int failed = Output::writeAt(fd, data, size_t(allowed), at)) return failed;
                m_disk->wrote(allowed);
                data += allowed;
                n -= size_t(allowed);
                at += quint64(allowed);
            }
            return 0;
        }

    private:
        std::shared_ptr<FailingDisk> m_disk;
    };

    // How many of n bytes the disk still takes; 0, with errno set, once it takes none.
    qint64 allows(size_t n)
    {
        std::lock_guard lock(m_mutex);
        if (m_fault.atFinish) return qint64(n);
        if (m_left <= 0) {
            errno = m_fault.error;
            return 0;
        }
        return std::min(qint64(n), m_left);
    }
    void wrote(qint64 n)
    {
        std::lock_guard lock(m_mutex);
        m_left -= n;
    }

    const WriteFault m_fault;
    std::mutex m_mutex;
    qint64 m_left; // bytes it still takes
};

// Every step of task writes onto disk.
inline void writeOn(engine::Task& task, const std::shared_ptr<engine::taskfiles::Disk>& disk)
{
    for (const auto& step : task.steps)
        step->writing.disk = disk;
}

inline void writeOn(engine::Task& task, const WriteFault& fault)
{
    writeOn(task, std::make_shared<FailingDisk>(fault));
}

} // namespace testsupport
