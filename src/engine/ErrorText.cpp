/*
 * Turns a platform-layer failure into the text shown to the user by switching on its kind:
 * language-file texts for the kinds that have one, a system reason for System, and the error's own
 * detail for the remaining zip kinds.
 */
#include "engine/ErrorText.h"
#include "core/Multilingual.h"
#include "engine/TaskError.h"

namespace engine {

QString errorText(const platform::Error& error)
{
    using platform::ErrorKind;
    switch (error.kind) {
    case platform::ErrorKind::None:
        return {};
    case platform::ErrorKind::System: {
        const QString reason = TaskError::systemReason(error.errnum);
        // With where set to "x" the text reads "x: " followed by the reason; an empty where leaves
        // the reason alone.
        return error.where.isEmpty() ? reason : error.where + QStringLiteral(": ") + reason;
    }
    case platform::ErrorKind::NotRegularFile:
        return core::multilingual::languageText("AppErrorNotRegularFile");
    case platform::ErrorKind::ReadOnlyFolder:
        return core::multilingual::languageText("AppReasonFolderReadOnly", error.where);
    case platform::ErrorKind::ZipNotArchive:
        return core::multilingual::languageText("AppErrorNotZipArchive");
    case platform::ErrorKind::ZipSourceChanged:
        return core::multilingual::languageText("AppErrorFileChanged");
    case platform::ErrorKind::ZipDamaged:
    case platform::ErrorKind::ZipUnsupported:
    case platform::ErrorKind::ZipPassword:
    case platform::ErrorKind::ZipLimit:
    case platform::ErrorKind::ZipLibrary:
        // These leave the switch and fall through to the detail returned below.
        break;
    }
    return error.detail;
}

} // namespace engine
