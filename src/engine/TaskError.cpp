#include "core/Multilingual.h"
#include "engine/claTaskError.h"
#include <cerrno>
#include <cstring>

claTaskError::claTaskError(const QString& file, const QString& reason)
    : std::runtime_error((file + QStringLiteral(": ") + reason).toStdString())
    , File(file)
    , Reason(reason)
{
}

claTaskError claTaskError::System(const QString& file, int error)
{
    return Failed(file, SystemReason(error), error);
}

claTaskError claTaskError::Failed(const QString& file, const QString& reason, int error)
{
    claTaskError e(file, reason);
    e.Error = error;
    return e;
}

claTaskError claTaskError::Told(const QString& file, const QString& message, int error)
{
    claTaskError e(file, message);
    e.Message = message;
    e.Error = error;
    return e;
}

QString claTaskError::SystemReason(int error)
{
    // The system's texts come in English whatever language the program speaks: the errors a user can meet
    // while files are read and written are told in the program's language.
    const char* key = nullptr;
    switch (error) {
    case ENOSPC:
        key = "AppReasonNoSpace";
        break;
    case EDQUOT:
        key = "AppReasonQuota";
        break;
    case EFBIG:
        key = "AppReasonFileTooLarge";
        break;
    case EACCES:
    case EPERM:
        key = "AppReasonNoPermission";
        break;
    case EROFS:
        key = "AppReasonReadOnly";
        break;
    case ENOENT:
        key = "AppReasonNotFound";
        break;
    case ENAMETOOLONG:
        key = "AppReasonNameTooLong";
        break;
    case EIO:
        key = "AppReasonInputOutput";
        break;
    case EISDIR:
        key = "AppReasonIsFolder";
        break;
    case ENOTDIR:
        key = "AppReasonNotFolder";
        break;
    case EEXIST:
        key = "AppReasonExists";
        break;
    case ELOOP:
        key = "AppReasonLinkLoop";
        break;
    case EMFILE:
    case ENFILE:
        key = "AppReasonTooManyFiles";
        break;
    case EXDEV:
        key = "AppReasonOtherFileSystem";
        break;
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return Multilingual::Text(key);
}

bool claTaskError::NoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}
