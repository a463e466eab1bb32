#include "engine/ErrorText.h"
#include "core/Multilingual.h"
#include "engine/claTaskError.h"

QString errorText(const platform::Error& error)
{
    using platform::ErrorKind;
    switch (error.kind) {
    case ErrorKind::None:
        return {};
    case ErrorKind::System: {
        const QString reason = claTaskError::SystemReason(error.errnum);
        return error.where.isEmpty() ? reason : error.where + QStringLiteral(": ") + reason;
    }
    case ErrorKind::NotRegularFile:
        return Multilingual::Text("AppErrorNotRegularFile");
    case ErrorKind::ReadOnlyFolder:
        return Multilingual::Text("AppReasonFolderReadOnly", error.where);
    case ErrorKind::ZipNotArchive:
        return Multilingual::Text("AppErrorNotZipArchive");
    case ErrorKind::ZipSourceChanged:
        return Multilingual::Text("AppErrorFileChanged");
    case ErrorKind::ZipDamaged:
    case ErrorKind::ZipUnsupported:
    case ErrorKind::ZipPassword:
    case ErrorKind::ZipLimit:
    case ErrorKind::ZipLibrary:
        break;
    }
    return error.detail;
}
