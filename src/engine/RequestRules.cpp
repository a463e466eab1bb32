#include "RequestRules.h"
#include "Multilingual.h"
#include "claTaskCutTape.h"
#include "claTaskThread.h"
#include "claTaskZip.h"
#include <QStringList>
#include <cmath>

namespace requestrules {

QString PathNameId(const platform::Item& first)
{
    const QString path = first.path();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.left(dot + 1);
}

QString ItemsRowName(const platform::ItemList& items)
{
    return items.size() == 1 ? items.first().name()
                             : Multilingual::GetString(QStringLiteral("AppItems"), QString::number(items.size()));
}

QString GlueRowName(const platform::Item& file)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

namespace {
bool allAsciiDigits(QStringView text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}
} // namespace

bool IsGlueField(const QString& field)
{
    return field.size() >= 3 && allAsciiDigits(field);
}

int AppendGlueSteps(claTaskThread& task, const platform::Item& file, const platform::Item& partsFolder,
    const platform::Item& outputFolder, bool unpackArchives)
{
    int added = 0;
    const QStringList fields = file.name().split(QLatin1Char('.'));
    for (qsizetype k = fields.size() - 1; k >= 1; --k) {
        const QString& field = fields.at(k);
        if (IsGlueField(field)) {
            auto glue = std::make_unique<claTaskCutTape>(&task);
            glue->Encode = false;
            glue->SourceFolder = partsFolder;
            glue->PerformFolder = outputFolder;
            task.TaskStep.push_back(std::move(glue));
        } else if (field == QLatin1String("zip") && unpackArchives) {
            auto unzip = std::make_unique<claTaskZip>(&task);
            unzip->Encode = false;
            unzip->PerformFolder = outputFolder;
            task.TaskStep.push_back(std::move(unzip));
        } else {
            break;
        }
        ++added;
    }
    return added;
}

qint64 PartSizeBytes(const QString& text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QStringView whole = QStringView(text).left(dot < 0 ? text.size() : dot);
    if (!allAsciiDigits(whole)) return 0;
    if (dot >= 0 && !allAsciiDigits(QStringView(text).mid(dot + 1))) return 0;

    bool ok = false;
    const double megabytes = text.toDouble(&ok);
    if (!ok || !(megabytes > 0)) return 0;
    const double bytes = std::trunc(megabytes * 1024.0 * 1024.0);
    // 2^63 is the first double past the 64-bit range.
    if (!(bytes >= 1.0) || bytes >= 9223372036854775808.0) return 0;
    return qint64(bytes);
}

} // namespace requestrules
