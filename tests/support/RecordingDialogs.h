#pragma once
#include "desktop/Dialogs.h"
#include <QList>
#include <QStringList>

namespace platform {

// Dialogs for tests: records every request and answers from queues (default Action / empty).
class RecordingDialogs : public Dialogs {
public:
    QList<MessageRequest> messages;
    QList<FileRequest> fileRequests;
    QList<MessageAnswer> messageAnswers; // taken from the front; Action when empty
    QList<QStringList> fileAnswers; // taken from the front; empty when none

    MessageAnswer message(const MessageRequest& r) override
    {
        messages.append(r);
        return messageAnswers.isEmpty() ? MessageAnswer::Action : messageAnswers.takeFirst();
    }
    QStringList openFiles(const FileRequest& r) override
    {
        fileRequests.append(r);
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    }
    QString chooseFolder(const FileRequest& r) override
    {
        fileRequests.append(r);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst().value(0);
    }
};

} // namespace platform
