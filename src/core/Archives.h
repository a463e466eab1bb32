#pragma once
// What a glue does with an archive it produced.
#include "platform/Item.h"
#include <QString>
#include <QtGlobal>

namespace core {

// The numbers are the ones the preferences file stores. A damaged file may hold any other number: it then
// acts like Keep and is kept as it is.
enum class ArchivesPreference : qint64 { Keep = 0, UnpackZip = 1, UnpackZipOpenOthers = 2, OpenAll = 3 };

// Whether a glued zip archive is unpacked by the task itself.
inline bool unpacksZipInTask(ArchivesPreference archives)
{
    return archives == ArchivesPreference::UnpackZip || archives == ArchivesPreference::UnpackZipOpenOthers;
}

// Whether a glued file is handed to its own program rather than shown in the file manager: a zip archive
// only with OpenAll (otherwise it is unpacked or kept), rar and bzip archives with UnpackZipOpenOthers too.
// Any thread.
inline bool opensInOwnProgram(const platform::Item& file, ArchivesPreference archives)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? name : name.mid(dot + 1);
    if (extension == QLatin1String("zip")) return archives == ArchivesPreference::OpenAll;
    if (extension == QLatin1String("rar") || extension == QLatin1String("bzip"))
        return archives == ArchivesPreference::UnpackZipOpenOthers || archives == ArchivesPreference::OpenAll;
    return false;
}

} // namespace core
