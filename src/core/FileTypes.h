#pragma once
// The declared kinds of file: any file, our part files and zip archives.
#include "platform/Item.h"
#include <QStringList>

namespace core {

struct FileType {
    QString name;
    QStringList extensions; // each with its leading dot
    QString mimeType; // as the installed desktop files declare it

    bool matches(const QString& fileName) const; // Unknown admits every file
    QStringList nameFilters() const; // for file dialogs: "*.000" ...
};

namespace filetypes {
const FileType& unknown();
const FileType& partFile();
const FileType& zip();
QList<FileType> all();

// The part rule of glue requests and drops: the name's last field is exactly three ASCII digits, or four
// or more digits when "<base>.999" lies beside it.
bool isPartFileName(const platform::Item& file);
} // namespace filetypes

} // namespace core
