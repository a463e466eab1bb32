#include "claTaskCutTape.h"

// Filled in with the cut and the glue.
QString claTaskCutTape::PartName(const QString& base, qint64 k)
{
    return base + QLatin1Char('.') + QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0'));
}
QString claTaskCutTape::GetUniqueFilenameForPartFiles(const QString& name, const Item&) { return name; }
void claTaskCutTape::Event_Decode() { }
void claTaskCutTape::Event_Encode() { }
Item claTaskCutTape::GetNextFile() { return {}; }
qint64 claTaskCutTape::GetFileMaximum() { return 0; }
