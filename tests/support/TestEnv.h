#pragma once
#include "platform/Item.h"
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace testsupport {
// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR and TMPDIR into one private
// folder that lives for the whole test run, so no test touches the user's own settings, trash, run records
// or temporary files.
void usePrivateEnvironment();
QString privateRoot();
// A fresh empty folder below the private root.
QString freshFolder(const QString& hint = QStringLiteral("t"));
// Writes bytes to a file (creating folders); returns the path.
QString writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Bytes that do not compress and do not repeat, the same for the same seed.
QByteArray randomBytes(qint64 size, quint32 seed);
// The names in a folder, hidden ones included, sorted.
QStringList entries(const QString& folder);
QStringList pathsOf(const platform::ItemList& items);
// The SHA-256 of bytes in lower-case hex, as python's hashlib writes it.
QString sha256(const QByteArray& bytes);

// Runs a program in dir and waits for it; its standard output and error together, and its exit code
// (-1 when it did not start, crashed or took longer than five minutes).
struct ToolResult {
    int code = -1;
    QByteArray output;
};
ToolResult runTool(const QString& program, const QStringList& args, const QString& dir = {});
// The same for tests of worker threads: args[0] found on PATH, stdin from /dev/null, in a UTF-8 locale (the
// tools read and write names as UTF-8 only there); no time limit. Started with a plain fork, since QProcess
// starts its children vfork-style in the parent's memory, which ThreadSanitizer cannot follow.
ToolResult runForked(const QStringList& args, const QString& dir = {});
// Runs python3 -c script with the arguments in dir, started as runForked starts a tool; answers its output
// (standard error included), or fails the test and answers nothing when python3 does not end with exit
// code 0.
QString python(const QString& script, const QStringList& args, const QString& dir = {});

// Serves the main thread's events until done() or the deadline (a guard against hangs, not a timing
// check); answers done().
bool spinUntil(const std::function<bool()>& done, int ms = 30000);

} // namespace testsupport
