#pragma once
// How a step writes its files: onto which disk, where they wait for their names, and how many of them are
// made durable together. Whoever builds a step may set other values before the task runs; the program
// keeps the defaults.
#include <QtGlobal>
#include <memory>
#include <sys/types.h>

namespace platform::zip {
class Output;
}

namespace engine {

namespace taskfiles {

// What the bytes of the steps' output files go through on their way to the file system. The real disk
// passes every call on as it is; another one (a disk that fills up or breaks) can take the place of it.
// Called from the step's worker and from the threads that sync or pack for it.
class Disk {
public:
    virtual ~Disk();
    // As write(2): takes up to n bytes of data at fd's offset.
    virtual ssize_t write(int fd, const char* data, size_t n);
    // As copy_file_range(2): copies up to n bytes from in to out at their offsets.
    virtual ssize_t copyRange(int in, int out, size_t n);
    // Drops length bytes of fd from begin on, written and on the disk, from the page cache (as
    // posix_fadvise's DONTNEED): nobody is about to read them.
    virtual void dropCached(int fd, qint64 begin, qint64 length);
    // The error that completing the written file fd (its sync, or its close when it is not synced) meets
    // before the file system is asked; 0 for none.
    virtual int completing(int fd);
    // The archive writer's way onto this disk; null: its own, straight to the file.
    virtual std::shared_ptr<platform::zip::Output> archiveOutput();
};

// The disk as it is.
std::shared_ptr<Disk> realDisk();

// The descriptors that the files of every batch of the process hold together, at most: several tasks may
// run in one process, and the usual limit is 1,024 descriptors for all of them. Under a lower limit of open
// files the batches hold fewer (DurableBatch leaves the rest of the process its share).
constexpr int DefaultBatchDescriptors = 512;
// The bytes written to the files of one batch, at most; the batch being synced holds as many more.
constexpr qint64 DefaultBatchBytes = 128 * 1024 * 1024;

struct WriteSettings {
    std::shared_ptr<Disk> disk = realDisk(); // never null
    // Every file waits for its name under a hidden one, as on a file system that cannot keep a file
    // without a name.
    bool hiddenTemporaries = false;
    // Bounds of a batch of files made durable together (taskfiles::DurableBatch): the descriptors the
    // batches of the process hold at most (fewer where the process may not open that many files), and the
    // bytes written to one batch at most.
    int batchDescriptors = DefaultBatchDescriptors;
    qint64 batchBytes = DefaultBatchBytes;
};

} // namespace taskfiles

} // namespace engine
