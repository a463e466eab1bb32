/*
 * Builds the exceptions a step throws when a file fails, each holding the file, a reason and, for
 * a failed system call, its errno. system turns errno into a reason through systemReason and hands
 * it to failed. failed and told set errorNumber after construction, and told also keeps the
 * message in toldMessage. noSpace groups the errors that leave no room to write.
 */
#include "engine/TaskError.h"
#include "core/Multilingual.h"
#include <cerrno>
#include <cstring>

namespace engine {

// what() reads "file: reason", so a reason "Disk full" on "/a/b" gives "/a/b: Disk full".
TaskError::TaskError(const QString& file, const QString& reason)
    : std::runtime_error((file + QStringLiteral(": ") + reason).toStdString())
    , failedFile(file)
    , reasonText(reason)
{
}

TaskError TaskError::system(const QString& file, int error)
{
    return failed(file, systemReason(error), error);
}

TaskError TaskError::failed(const QString& file, const QString& reason, int error)
{
    TaskError e(file, reason);
    e.errorNumber = error;
    return e;
}

TaskError TaskError::told(const QString& file, const QString& message, int error)
{
    // The message is the reasonText too, so code that reads only reasonText still finds the step's
    // words.
    TaskError e(file, message);
    e.toldMessage = message;
    e.errorNumber = error;
    return e;
}

QString TaskError::systemReason(int error)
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
        // strerror answers in the locale's encoding, hence fromLocal8Bit.
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return core::multilingual::languageText(key);
}

bool TaskError::noSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace engine
