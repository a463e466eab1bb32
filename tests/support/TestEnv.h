#pragma once
#include <QString>

namespace testsupport {
// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR into one private folder that
// lives for the whole test run, so no test touches the user's own settings, trash or temporary files.
void usePrivateEnvironment();
QString privateRoot();
// A fresh empty folder below the private root.
QString freshFolder(const QString& hint = QStringLiteral("t"));
// Writes bytes to a file (creating folders); returns the path.
QString writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
} // namespace testsupport
