#pragma once
// What a step throws when a file cannot be read, created or written: the task then ends the way a cancel
// does and shows one error naming the file and the reason.
#include "engine/ErrorText.h"
#include <QString>
#include <stdexcept>

namespace engine {

class TaskError : public std::runtime_error {
public:
    TaskError(const QString& file, const QString& reason);
    // A failed system call on file: the reason in the user's language, and errno kept, since a disk that
    // is full asks for other end actions than one that fails.
    static TaskError system(const QString& file, int error);
    // A reason of the step's own words that comes from a system call's error.
    static TaskError failed(const QString& file, const QString& reason, int error);
    // A failure the step has put into words of its own (the list of what it could not do): the task
    // shows message as it stands instead of its general text about file and reason.
    static TaskError told(const QString& file, const QString& message, int error = 0);
    // The reason of the last failed system call (errno), from the language file for the errors a user
    // meets; the system's own text for the rest.
    static QString systemReason(int error);
    // The errors that mean there is no room for what is being written: a full disk, a used-up quota, a file
    // larger than the file system or the process's file size limit allows.
    static bool noSpace(int error);

    QString failedFile;
    QString reasonText;
    QString toldMessage;
    int errorNumber = 0; // errno when the failure came from a system call
};

} // namespace engine
