#pragma once
// What a step throws when a file cannot be read, created or written: the task then ends the way a cancel
// does and shows one error naming the file and the reason.
#include <QString>
#include <stdexcept>

class claTaskError : public std::runtime_error {
public:
    claTaskError(const QString& file, const QString& reason)
        : std::runtime_error((file + QStringLiteral(": ") + reason).toStdString()), File(file), Reason(reason)
    {
    }
    // A failure the step has put into words of its own (the list of what it could not do): the task
    // shows message as it stands instead of its general text about file and reason.
    static claTaskError Told(const QString& file, const QString& message)
    {
        claTaskError e(file, message);
        e.Message = message;
        return e;
    }
    // The reason of the last failed system call (errno).
    static QString SystemReason(int error);

    QString File;
    QString Reason;
    QString Message;
};
