#include "engine/RequestRules.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/StringUtils.h"
#include "engine/CutStep.h"
#include "engine/ErrorText.h"
#include "engine/GlueStep.h"
#include "engine/Task.h"
#include "engine/ZipStep.h"
#include <QFile>
#include <QStringList>
#include <cmath>
#include <dirent.h>
#include <sys/stat.h>

namespace engine {

namespace requestrules {

QString pathNameId(const platform::Item& first)
{
    // Only the last component's dot counts: one in a folder name would tie every file beneath it, and a
    // name without one would share the empty identity with every other such name.
    const QString path = first.path();
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < nameStart ? path : path.left(dot + 1);
}

namespace {

// Whether folder holds an entry whose name is not UTF-8 and reads as name once decoded: its bytes were
// replaced on the way in, so the name cannot be handed back to the system.
bool holdsUndecodableName(const platform::Item& folder, const QString& name)
{
    DIR* dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (QFile::decodeName(bytes) == name && QFile::encodeName(name) != bytes) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Whether item is there, links followed, as something that is neither a regular file nor a folder: a FIFO,
// a device or a socket.
bool isOtherKind(const platform::Item& item)
{
    struct stat st;
    return !item.isNull() && ::stat(QFile::encodeName(item.path()).constData(), &st) == 0
        && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

QString refusedItemsText(const platform::ItemList& items)
{
    for (const platform::Item& item : items) {
        if (item.isReadable()) continue;
        // In the words of the step that would meet it, so the item is told the same whichever sees it
        // first; permissions would send the user to look for a fault that is not there.
        if (isOtherKind(item))
            return core::multilingual::languageText("AppErrorTaskFailed",
                core::namedisplay::displayName(item.path()),
                errorText(platform::makeError(platform::ErrorKind::NotRegularFile)));
        if (item.isNull() || item.exists())
            return core::multilingual::languageText("AppErrorMissingPermissions");
        // The highest missing folder on the way is the name the system did not know.
        platform::Item missing = item;
        while (!missing.parent().isNull() && !missing.parent().exists())
            missing = missing.parent();
        if (missing.name().contains(QChar::ReplacementCharacter)
            && holdsUndecodableName(missing.parent(), missing.name()))
            return core::multilingual::languageText(
                "AppErrorNameNotUsable", core::namedisplay::displayName(missing.name()));
        return core::multilingual::languageText(
            "AppErrorItemGone", core::namedisplay::displayName(item.name()));
    }
    return {};
}

namespace {

// Whether folder is one of the folders above item (its parent, the parent's parent, ... up to "/").
bool isAbove(const platform::Item& folder, const platform::Item& item)
{
    for (platform::Item walk = item.parent(); !walk.isNull(); walk = walk.parent())
        if (walk.path() == folder.path()) return true;
    return false;
}

} // namespace

platform::Item commonFolder(const platform::ItemList& items)
{
    platform::Item candidate = items.value(0);
    for (;;) {
        candidate = candidate.parent();
        if (candidate.isNull()) return {};
        bool coversAll = true;
        for (qsizetype i = 1; i < items.size() && coversAll; ++i)
            coversAll = isAbove(candidate, items.at(i));
        if (coversAll) return candidate;
    }
}

QString itemsRowName(const platform::ItemList& items)
{
    return items.size() == 1
        ? items.first().name()
        : core::multilingual::getString(QStringLiteral("AppItems"), QString::number(items.size()));
}

QString glueRowName(const platform::Item& file)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

bool isGlueField(QStringView field)
{
    return field.size() >= 3 && field.size() <= MaxGlueFieldDigits && core::stringutils::isAsciiDigits(field);
}

std::unique_ptr<TaskStep> packStep(Task& task, const QString& password, const platform::Item& folder)
{
    auto zip = std::make_unique<ZipStep>(&task);
    zip->encoding = true;
    zip->archivePassword = password;
    zip->performFolder = folder;
    return zip;
}

std::unique_ptr<TaskStep> unpackStep(Task& task, const platform::Item& folder)
{
    auto unzip = std::make_unique<ZipStep>(&task);
    unzip->encoding = false;
    unzip->performFolder = folder;
    return unzip;
}

std::unique_ptr<TaskStep> cutStep(Task& task, qint64 partSize, const platform::Item& folder)
{
    auto cut = std::make_unique<engine::CutStep>(&task);
    cut->partSize = partSize;
    cut->performFolder = folder;
    return cut;
}

std::unique_ptr<TaskStep> glueStep(
    Task& task, const platform::Item& partsFolder, const platform::Item& folder)
{
    auto glue = std::make_unique<engine::GlueStep>(&task);
    glue->sourceFolder = partsFolder;
    glue->performFolder = folder;
    return glue;
}

void appendGlueSteps(Task& task, const platform::Item& file, const platform::Item& partsFolder,
    const platform::Item& outputFolder, bool unpackArchives)
{
    const QStringList fields = file.name().split(QLatin1Char('.'));
    for (qsizetype k = fields.size() - 1; k >= 1; --k) {
        const QString& field = fields.at(k);
        if (isGlueField(field)) {
            auto glue = glueStep(task, partsFolder, outputFolder);
            // An output that the next glue step takes for a part of its series (data.001 from
            // data.001.001) belongs to that series from the start, before the step has even made it.
            if (k >= 2 && isGlueField(fields.at(k - 1)))
                static_cast<engine::GlueStep&>(*glue).setSeriesWritten(
                    outputFolder.child(fields.mid(0, k - 1).join(QLatin1Char('.'))));
            task.steps.push_back(std::move(glue));
        } else if (field == QLatin1String("zip") && unpackArchives)
            task.steps.push_back(unpackStep(task, outputFolder));
        else
            break;
    }
}

qint64 partSizeBytes(const QString& text)
{
    const core::stringutils::DotSplit split = core::stringutils::splitAtFirstDot(text);
    if (!core::stringutils::isAsciiDigits(split.stem)) return 0;
    if (!split.rest.isEmpty() && !core::stringutils::isAsciiDigits(split.rest.mid(1))) return 0;

    bool ok = false;
    const double megabytes = text.toDouble(&ok);
    if (!ok || !(megabytes > 0)) return 0;
    const double bytes = std::trunc(megabytes * 1024.0 * 1024.0);
    // 2^63 is the first double past the 64-bit range.
    if (!(bytes >= 1.0) || bytes >= 9223372036854775808.0) return 0;
    return qint64(bytes);
}

} // namespace requestrules

} // namespace engine
