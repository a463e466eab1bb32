#pragma once
// A run of the program killed while its files wait for their names under hidden ones, as on a file system
// that cannot keep a file without a name: a forked child makes them through PendingFile, and is killed.
#include "engine/TaskFiles.h"
#include "engine/WriteSettings.h"
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct KilledRun {
    pid_t pid = -1; // the process that was killed
    QStringList temporaries; // the hidden temporaries it left, in the order of the folders
};

// Makes, in a child process, a hidden temporary for a file to be called name in each of folders, writes a
// few bytes to each and kills the child (SIGKILL) before any of them is named or removed. No temporary
// listed means the child did not get that far.
inline KilledRun killRunWithTemporaries(const QStringList& folders, const QString& name)
{
    std::vector<QByteArray> paths;
    for (const QString& folder : folders)
        paths.push_back(QFile::encodeName(folder));
    const QByteArray nameBytes = QFile::encodeName(name);
    KilledRun run;
    run.pid = ::fork();
    if (run.pid < 0) return run;
    if (run.pid == 0) {
        engine::taskfiles::WriteSettings writing;
        writing.hiddenTemporaries = true;
        for (const QByteArray& path : paths) {
            const int folder = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            // Never closed nor removed: the kill ends them.
            auto* file = new engine::taskfiles::PendingFile(writing);
            if (folder < 0 || !file->create(folder, nameBytes, 0666) || ::write(file->fd(), "killed", 6) != 6)
                ::_exit(1);
        }
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0)
        if (errno != EINTR) return run;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return run;
    const QString prefix = QLatin1Char('.') + name + QStringLiteral(".kavelin-");
    for (const QString& folder : folders)
        for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (entry.startsWith(prefix)) run.temporaries.append(folder + QLatin1Char('/') + entry);
    return run;
}

} // namespace testsupport
