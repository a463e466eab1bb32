#pragma once
// Cuts one file into numbered part files of a fixed size (Encode), or glues such a series back into one
// file (Decode). Part files are raw slices without any header: name.001, name.002, ... with at least three
// digits (.1000 follows .999); a series may also start at .000.
#include "claTaskStep.h"
#include <QString>

class claTaskCutTape : public claTaskStep {
public:
    using claTaskStep::claTaskStep;

    QString FileName;       // base name of the parts
    qint64 FileIndex = 0;   // glue: number of the part last looked for
    qint64 PartSize = 0;    // cut: bytes per part, at least 1
    Item SourceFolder;      // glue: where the parts are looked for

    // The name of part k of base: "base.001" ... "base.999", "base.1000".
    static QString PartName(const QString& base, qint64 k);
    // The base name for the parts of a file called name in folder: counted up before the first "." while
    // the folder holds any part of that base (three or more digits, downloads included).
    static QString GetUniqueFilenameForPartFiles(const QString& name, const Item& folder);

protected:
    void Event_Decode() override; // glue
    void Event_Encode() override; // cut

private:
    Item GetNextFile();
    qint64 GetFileMaximum();
};
