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
    // The reason of the last failed system call (errno).
    static QString SystemReason(int error);

    QString File;
    QString Reason;
};
