/*
 * Deflates the blocks of one entry on worker threads, each worker with its own z_stream. submit()
 * queues a block for deflating and, when a cipher is set, also for encrypting. The workers in
 * deflateBlocks take blocks from the front of the queue and compress them outside the lock. The
 * single encryptBlocks thread takes encrypted blocks strictly in order, and only once each is
 * deflated. done() waits on m_finished; m_running counts blocks in progress on both kinds of
 * thread, so cancel() and end() can wait until no thread touches a block.
 */
#include "platform/DeflatePool.h"

#include <algorithm>
#include <sched.h>

namespace platform {

namespace zip {

namespace {

// A worker looks for a cancel between slices of this size.
constexpr size_t Slice = 128 * 1024;
// Marks a block that was given up before it was done.
constexpr int Cancelled = Z_ERRNO - 100;

void deflateBlock(z_stream* s, Block& b, const std::atomic<bool>& cancelled)
{
    b.outputLength = 0;
    b.crc = 0;
    // Reset keeps the level and window settings but drops the previous block's history; the
    // dictionary then supplies the history that is wanted.
    b.error = deflateReset(s);
    if (b.error == Z_OK && b.dictionaryLength > 0)
        b.error = deflateSetDictionary(s, b.dictionary.data.get(), uInt(b.dictionaryLength));
    if (b.error != Z_OK) return;
    // One deflate's bound and a little for the flush's marker; the loop below makes more room if need be.
    b.output.reserve(deflateBound(s, uLong(b.inputLength)) + 64);
    s->next_out = b.output.data.get();
    s->avail_out = uInt(b.output.capacity);
    size_t at = 0;
    do {
        if (cancelled.load(std::memory_order_relaxed)) {
            b.error = Cancelled;
            return;
        }
        // With inputLength 0 the loop still runs once with an empty piece, so the block still gets
        // its flush or end marker.
        const size_t piece = std::min(b.inputLength - at, Slice);
        const unsigned char* in = b.input.data.get() + at;
        b.crc = quint32(::crc32_z(b.crc, in, piece));
        at += piece;
        // Middle slices don't flush. The final slice sync-flushes to a byte boundary, or finishes
        // the stream for the entry's last block.
        const int flush = at < b.inputLength ? Z_NO_FLUSH : b.last ? Z_FINISH : Z_SYNC_FLUSH;
        s->next_in = const_cast<unsigned char*>(in);
        s->avail_in = uInt(piece);
        for (;;) {
            if (s->avail_out == 0) {
                const size_t used = b.output.capacity;
                // Doubles the buffer and keeps the bytes written so far. For example, a full 1 MiB
                // buffer becomes 2 MiB, and writing resumes at offset 1 MiB.
                b.output.reserve(used * 2, used);
                s->next_out = b.output.data.get() + used;
                s->avail_out = uInt(b.output.capacity - used);
            }
            const int r = deflate(s, flush);
            // Z_BUF_ERROR only means no progress; the loop makes room and calls again.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                b.error = r;
                return;
            }
            // Finishing stops at stream end. Otherwise it stops when the input is used up and
            // output room is left, which shows deflate has nothing pending.
            if (flush == Z_FINISH ? r == Z_STREAM_END : (s->avail_in == 0 && s->avail_out != 0)) break;
        }
    } while (at < b.inputLength);
    b.outputLength = size_t(s->next_out - b.output.data.get());
}

} // namespace

bool initDeflater(z_stream* s)
{
    std::memset(s, 0, sizeof *s);
    // Level 9, and a window of -15: a raw stream with a 32 KiB window and no zlib header.
    return deflateInit2(s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

quint64 blocksBound(z_stream* deflater, qint64 size)
{
    // Example: 2.5 MiB gives two full blocks, each at its bound plus 8, and a 512 KiB rest at its
    // own bound plus 8.
    const quint64 blocks = quint64(size) / BlockSize;
    const uLong rest = uLong(quint64(size) % BlockSize);
    return blocks * (deflateBound(deflater, BlockSize) + 8) + (rest ? deflateBound(deflater, rest) + 8 : 0);
}

int defaultThreads()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KAVELIN_ZIP_THREADS", &ok);
    // A positive setting wins, capped at MaxThreads; zero, a negative or an unreadable value falls
    // back to the core count.
    if (ok && wanted > 0) return std::min(wanted, MaxThreads);
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    // The fallback may be 0, which the clamp raises to 1.
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MaxThreads);
}

DeflatePool::DeflatePool(int threads)
    : m_deflaters(threads)
{
    // The deflating threads plus one encrypting thread.
    m_threads.reserve(size_t(threads) + 1);
    try {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { deflateBlocks(); });
        m_threads.emplace_back([this] { encryptBlocks(); });
    } catch (...) {
        // The destructor doesn't run for a partly built object, so the threads already started are
        // joined here before the exception goes on.
        end();
        throw;
    }
}

DeflatePool::~DeflatePool()
{
    end();
}

void DeflatePool::setCipher(Cipher* cipher)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cipher = cipher;
}

void DeflatePool::submit(Block* b)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        b->cipher = m_cipher;
        b->deflated = false;
        b->done = false;
        m_queue.push_back(b);
        // Queued in submission order, which is the order the encrypter keeps.
        if (m_cipher) m_toEncrypt.push_back(b);
    }
    m_work.notify_one();
}

bool DeflatePool::done(const Block* b, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // done is read under the mutex that the threads set it under.
    if (wait) m_finished.wait(lock, [b] { return b->done; });
    return b->done;
}

void DeflatePool::cancel()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_toEncrypt.clear();
    // Running workers see this at their next slice, and the encrypter skips encrypting.
    m_cancelled = true;
    // Waits for both kinds of thread; the flag is then cleared so that later submits run normally.
    m_finished.wait(lock, [this] { return m_running == 0; });
    m_cancelled = false;
}

void DeflatePool::end()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_queue.clear();
        m_toEncrypt.clear();
        m_cancelled = true;
    }
    // The encrypter waits on m_finished, not m_work, so both are woken.
    m_work.notify_all();
    m_finished.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void DeflatePool::deflateBlocks()
{
    z_stream s;
    const bool ready = initDeflater(&s);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty()) break;
        Block* b = m_queue.front();
        m_queue.pop_front();
        // Counted before unlocking, so cancel() waits for this block.
        ++m_running;
        lock.unlock();
        if (ready) {
            deflateBlock(&s, *b, m_cancelled);
        } else {
            b->error = Z_MEM_ERROR;
        }
        lock.lock();
        b->deflated = true;
        // A block without a cipher is done once deflated; one with a cipher waits for the
        // encrypter.
        b->done = !b->cipher;
        --m_running;
        m_finished.notify_all();
    }
    lock.unlock();
    // deflateEnd runs only when init succeeded.
    if (ready) deflateEnd(&s);
}

void DeflatePool::encryptBlocks()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_finished.wait(
            lock, [this] { return m_ending || (!m_toEncrypt.empty() && m_toEncrypt.front()->deflated); });
        if (m_ending) break;
        Block* b = m_toEncrypt.front();
        m_toEncrypt.pop_front();
        Cipher* cipher = b->cipher;
        ++m_running;
        lock.unlock();
        // A block that failed is not written; the cipher stops with it.
        if (b->error == Z_OK && !m_cancelled.load(std::memory_order_relaxed))
            cipher->encrypt(b->output.data.get(), b->outputLength);
        lock.lock();
        b->done = true;
        --m_running;
        m_finished.notify_all();
    }
}

} // namespace zip

} // namespace platform
