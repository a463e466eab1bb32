// A new file written without a name and linked in when whole, also by a process whose credentials changed
// after the file was opened: the kernel then refuses to link the file by its descriptor alone.
#include "engine/TaskFiles.h"
#include <QByteArray>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives up the right to read any folder. The process gets new credentials even when it had no such right.
bool dropReadAnyFolder()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, data) == 0;
}

QByteArray contentOf(int folderFd, const char* name)
{
    const int fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return QByteArray(buffer, n < 0 ? 0 : int(n));
}

// What goes wrong in the child, as its exit status.
enum Failure { None, Setup, FirstNotNamed, FirstWrong, Replaced, SecondNotNamed, SecondWrong };

int nameAfterCredentialsChanged(const QString& folder)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    engine::taskfiles::PendingFile first;
    if (folderFd < 0 || !first.create(folderFd, QStringLiteral("a.txt"), 0644)
        || !engine::taskfiles::writeFully(first.fd(), "first", 5) || !first.finish(false)
        || !dropReadAnyFolder())
        return Setup;
    if (!first.commit(QStringLiteral("a.txt"))) return FirstNotNamed;
    if (contentOf(folderFd, "a.txt") != "first") return FirstWrong;
    // Named the way the first one was, a file still never takes the place of another.
    engine::taskfiles::PendingFile second;
    if (!second.create(folderFd, QStringLiteral("a.txt"), 0644)
        || !engine::taskfiles::writeFully(second.fd(), "second", 6) || !second.finish(false))
        return Setup;
    if (second.commit(QStringLiteral("a.txt")) || errno != EEXIST) return Replaced;
    if (!second.commit(QStringLiteral("b.txt"))) return SecondNotNamed;
    if (contentOf(folderFd, "a.txt") != "first" || contentOf(folderFd, "b.txt") != "second")
        return SecondWrong;
    return None;
}

} // namespace

TEST(PendingFile, IsNamedAlsoWhenTheKernelRefusesToLinkItByItsDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // In a child: the credentials it drops, and what the step remembers of the kernel's refusal, stay there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(nameAfterCredentialsChanged(dir.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), None);
}
