/* Loaded with LD_PRELOAD into the headless driver: watches, file by file, whether what was written to a
 * regular file has been synced since, and logs every name a file gets (by link or rename) in the order it
 * gets them (the whole path), marking those given while the file still held unsynced data. With
 * SYNC_ORDER_NO_TMPFILE=1 in the environment every O_TMPFILE open fails as on a file system that cannot keep
 * a file without a name; with SYNC_ORDER_NO_SYNCFS=1 syncfs fails with ENOSYS, as under a filter that refuses
 * it. With SYNC_ORDER_STOP_AT=TEXT the process stops itself (SIGSTOP), once, right after its first write to
 * a regular file whose path holds TEXT: a test that kills it then knows what it was doing. With
 * SYNC_ORDER_KILL_IN=FOLDER the process is killed (SIGKILL) at the moment it would give a file a name in
 * FOLDER, as a power cut or a kill at that moment would stop it. The log goes to the file named by
 * SYNC_ORDER_LOG: lines "named NAME" and "unsynced NAME". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define SLOTS 65536

/* Every write counts up; a sync covers the writes counted before it began, of one file or of every file of a
 * file system: one that runs while another thread writes must not cover those writes. */
struct slot {
    dev_t dev;
    ino_t ino;
    int used;
    unsigned long written; /* the count of the last write */
    unsigned long synced; /* the count when the last sync that covers the file began */
};

static struct slot files[SLOTS];
static unsigned long count;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static struct slot* find(dev_t dev, ino_t ino)
{
    size_t i = (size_t)(ino * 2654435761u + dev) % SLOTS;
    for (size_t n = 0; n < SLOTS; ++n, i = (i + 1) % SLOTS) {
        if (!files[i].used) {
            files[i].used = 1;
            files[i].dev = dev;
            files[i].ino = ino;
            return &files[i];
        }
        if (files[i].dev == dev && files[i].ino == ino) return &files[i];
    }
    abort(); /* more files than a test ever makes */
}

static unsigned long now(void)
{
    pthread_mutex_lock(&lock);
    const unsigned long n = count;
    pthread_mutex_unlock(&lock);
    return n;
}

static void stop_at(int fd)
{
    static int stopped;
    const char* text = getenv("SYNC_ORDER_STOP_AT");
    if (!text || __atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) return;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = 0;
    if (strstr(path, text))
        raise(SIGSTOP);
    else
        __atomic_store_n(&stopped, 0, __ATOMIC_SEQ_CST);
}

static void wrote(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    pthread_mutex_lock(&lock);
    find(st.st_dev, st.st_ino)->written = ++count;
    pthread_mutex_unlock(&lock);
    stop_at(fd);
}

/* A sync that began at count began has ended well: for fd's file, or for every file of its file system. */
static void synced(int fd, unsigned long began, int whole)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < SLOTS; ++i) {
        struct slot* f = whole ? &files[i] : find(st.st_dev, st.st_ino);
        if (f->used && f->dev == st.st_dev && f->synced < began) f->synced = began;
        if (!whole) break;
    }
    pthread_mutex_unlock(&lock);
}

static void log_line(const char* what, const char* name)
{
    const char* path = getenv("SYNC_ORDER_LOG");
    if (!path) return;
    char line[4400];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, name);
    if (n <= 0 || (size_t)n >= sizeof line) return;
    /* Straight to the kernel: the write below would be watched itself. */
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
}

/* Called before a file at (dir, path) gets the name: logs it as unsynced when it is. */
static int check_before_naming(int dir, const char* path, int statFlags, const char* name)
{
    struct stat st;
    /* A file that cannot be looked at here cannot be vouched for: its name is logged as unchecked. */
    if (fstatat(dir, path, &st, statFlags) != 0) return 0;
    if (!S_ISREG(st.st_mode)) return 1;
    pthread_mutex_lock(&lock);
    const struct slot* f = find(st.st_dev, st.st_ino);
    const int dirty = f->written > f->synced;
    pthread_mutex_unlock(&lock);
    if (dirty) log_line("unsynced", name);
    return 1;
}

/* The whole path that path names relative to the folder open as dir. */
static const char* full_path(int dir, const char* path, char* out, size_t size)
{
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return out;
    }
    char where[4096];
    ssize_t n = -1;
    if (dir == AT_FDCWD) {
        if (getcwd(where, sizeof where)) n = (ssize_t)strlen(where);
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
        n = readlink(link, where, sizeof where - 1);
    }
    where[n < 0 ? 0 : n] = 0;
    snprintf(out, size, "%s/%s", where, path);
    return out;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* data, size_t n)
{
    const ssize_t done = REAL(write)(fd, data, n);
    if (done > 0) wrote(fd);
    return done;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at)
{
    const ssize_t done = REAL(pwrite)(fd, data, n, at);
    if (done > 0) wrote(fd);
    return done;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at)
{
    const ssize_t done = REAL(pwrite64)(fd, data, n, at);
    if (done > 0) wrote(fd);
    return done;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    const ssize_t done = REAL(writev)(fd, iov, count);
    if (done > 0) wrote(fd);
    return done;
}

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t n, unsigned int flags)
{
    const ssize_t done = REAL(copy_file_range)(in, inAt, out, outAt, n, flags);
    if (done > 0) wrote(out);
    return done;
}

int fsync(int fd)
{
    const unsigned long began = now();
    const int r = REAL(fsync)(fd);
    if (r == 0) synced(fd, began, 0);
    return r;
}

int fdatasync(int fd)
{
    const unsigned long began = now();
    const int r = REAL(fdatasync)(fd);
    if (r == 0) synced(fd, began, 0);
    return r;
}

int syncfs(int fd)
{
    const char* refuse = getenv("SYNC_ORDER_NO_SYNCFS");
    if (refuse && strcmp(refuse, "1") == 0) {
        errno = ENOSYS;
        return -1;
    }
    const unsigned long began = now();
    const int r = REAL(syncfs)(fd);
    if (r == 0) synced(fd, began, 1);
    return r;
}

void sync(void)
{
    const unsigned long began = now();
    REAL(sync)();
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < SLOTS; ++i)
        if (files[i].synced < began) files[i].synced = began;
    pthread_mutex_unlock(&lock);
}

static int no_tmpfile(int flags)
{
    const char* off = getenv("SYNC_ORDER_NO_TMPFILE");
    if ((flags & O_TMPFILE) != O_TMPFILE || !off || strcmp(off, "1") != 0) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

int openat(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (no_tmpfile(flags)) return -1;
    return REAL(openat)(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (no_tmpfile(flags)) return -1;
    return REAL(openat64)(dir, path, flags, mode);
}

/* Kills the process when name lies right in the folder SYNC_ORDER_KILL_IN names. */
static void kill_if_named_in(const char* name)
{
    const char* folder = getenv("SYNC_ORDER_KILL_IN");
    if (!folder || !*folder) return;
    const size_t n = strlen(folder);
    if (strncmp(name, folder, n) == 0 && name[n] == '/' && !strchr(name + n + 1, '/')) raise(SIGKILL);
}

/* Looks at the file about to be named (statFlags as for fstatat), makes the call, and logs the name once the
   call has given it: as named, or as unchecked when the file could not be looked at. */
#define NAMING(fromDir, from, statFlags, toDir, to, call)                                                    \
    do {                                                                                                     \
        char name_[4200];                                                                                    \
        const int checked_                                                                                   \
            = check_before_naming(fromDir, from, statFlags, full_path(toDir, to, name_, sizeof name_));      \
        kill_if_named_in(name_);                                                                             \
        const int r_ = (call);                                                                               \
        if (r_ == 0) log_line(checked_ ? "named" : "unchecked", name_);                                      \
        return r_;                                                                                           \
    } while (0)

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    NAMING(fromDir, from, (flags & AT_EMPTY_PATH) | ((flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW),
        toDir, to, REAL(linkat)(fromDir, from, toDir, to, flags));
}

int link(const char* from, const char* to)
{
    NAMING(AT_FDCWD, from, AT_SYMLINK_NOFOLLOW, AT_FDCWD, to, REAL(link)(from, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    NAMING(fromDir, from, AT_SYMLINK_NOFOLLOW, toDir, to, REAL(renameat2)(fromDir, from, toDir, to, flags));
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    NAMING(fromDir, from, AT_SYMLINK_NOFOLLOW, toDir, to, REAL(renameat)(fromDir, from, toDir, to));
}

int rename(const char* from, const char* to)
{
    NAMING(AT_FDCWD, from, AT_SYMLINK_NOFOLLOW, AT_FDCWD, to, REAL(rename)(from, to));
}
