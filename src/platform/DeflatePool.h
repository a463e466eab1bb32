#pragma once
// Internal to the zip facility (the writer, src/platform/ZipWriter.cpp); everyone else includes
// platform/Zip.h.
//
// Deflating a large entry on several threads. The entry is cut into blocks of a megabyte; each is
// deflated on its own, primed with the last 32 KiB of the block before (all that deflate's window can
// reach back), and ends on a byte boundary (a sync flush), the last one with the stream's end: joined in
// order they are one ordinary deflate stream that every reader reads as it reads any other, a few bytes
// per block longer than one deflate would make it. Each block's CRC-32 is taken on its thread and the
// CRCs are combined in order.
#include "platform/Zip.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

namespace platform {

namespace zip {

constexpr size_t BlockSize = 1024 * 1024;
constexpr size_t WindowSize = 32 * 1024;
// An entry of this size or more is deflated in blocks when the writer has more than one thread; a smaller
// one is not worth the threads.
constexpr qint64 SmallestInBlocks = 2 * qint64(BlockSize);

// The threads a writer deflates large entries with: one per core this process may run on, unless
// KAVELIN_ZIP_THREADS says otherwise (1: every entry on the writer's own thread). At most 12: each
// thread holds a block of input and one of output (up to 2 MiB), and the whole program stays within
// 64 MiB.
constexpr int MaxThreads = 12;
int defaultThreads();

// A raw deflate stream at level 9, as every entry is deflated.
bool initDeflater(z_stream* s);

// Allocated as it will be used, without zeroing: a block's output touches only the pages it fills.
struct Bytes {
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;

    void reserve(size_t n, size_t keep = 0)
    {
        if (n <= capacity) return;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[n]);
        if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        capacity = n;
    }
};

struct Block {
    Bytes input;
    size_t inputLength = 0;
    Bytes dictionary;
    size_t dictionaryLength = 0;
    bool last = false;
    // Set by the worker.
    Bytes output;
    size_t outputLength = 0;
    quint32 crc = 0;
    int error = Z_OK;
    // Guarded by the pool's mutex.
    Cipher* cipher = nullptr; // encrypts the block once it is deflated
    bool deflated = false;
    bool done = false; // ready to be written
};

// The most the blocks of an entry of this size can deflate to: each block's own bound, and its flush. A
// flush costs a few bytes a block more than one deflate's bound of the whole allows for.
quint64 blocksBound(z_stream* deflater, qint64 size);

// Threads that deflate blocks, each with its own deflate state, and one that encrypts the deflated blocks
// of an encrypted entry in their order, the cipher being one pass over the joined stream: the writer's
// thread is then left to read and write. Blocks are handed in by one thread (the writer's), which waits
// for them in the order it chooses.
class DeflatePool {
public:
    // Throws std::system_error when the system gives no more threads.
    explicit DeflatePool(int threads);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    int threads() const { return m_deflaters; }

    // The cipher of the blocks handed in from now on (none: they are not encrypted). It is the writer's,
    // and only used by the pool until every block handed in with it is done.
    void setCipher(Cipher* cipher);
    void submit(Block* b);
    // Whether b is done (deflated, and encrypted when it is to be); with wait, after waiting until it is.
    bool done(const Block* b, bool wait);
    // Gives up every block handed in: the queued ones are never started, the running ones stop at their
    // next slice. When it returns, no thread touches any block any more.
    void cancel();

private:
    void end();
    void deflateBlocks();
    void encryptBlocks();

    const int m_deflaters;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::deque<Block*> m_queue; // to deflate, in order
    std::deque<Block*> m_toEncrypt; // to encrypt when deflated, in order
    Cipher* m_cipher = nullptr;
    int m_running = 0;
    bool m_ending = false;
    std::atomic<bool> m_cancelled { false };
    std::vector<std::thread> m_threads;
};

} // namespace zip

} // namespace platform
