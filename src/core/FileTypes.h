#pragma once
// The declared kinds of file: any file, our part files and zip archives.
#include "platform/Item.h"
#include <QStringList>

struct FileType {
    QString Name;
    QStringList Extensions; // each with its leading dot
    QString MimeType; // as the installed desktop files declare it

    bool matches(const QString& fileName) const; // Unknown admits every file
    QStringList nameFilters() const; // for file dialogs: "*.000" ...
};

namespace FileTypes {
const FileType& Unknown();
const FileType& PartFile();
const FileType& Zip();
QList<FileType> All();

// The part rule of glue requests and drops: the name's last field is exactly three ASCII digits, or four
// or more digits when "<base>.999" lies beside it.
bool IsPartFileName(const platform::Item& file);
} // namespace FileTypes
