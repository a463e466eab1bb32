#pragma once
#include "desktop/Dialogs.h"
#include <QList>
#include <QStringList>

namespace desktop {

// Dialogs for tests: records every request and answers from queues (default Action / empty).
class RecordingDialogs : public Dialogs {
public:
    QList<desktop::MessageRequest> messages;
    QList<desktop::FileRequest> fileRequests;
    QList<desktop::MessageAnswer> messageAnswers; // taken from the front; Action when empty
    QList<QStringList> fileAnswers; // taken from the front; empty when none

    desktop::MessageAnswer message(const desktop::MessageRequest& r) override
    {
        messages.append(r);
        return messageAnswers.isEmpty() ? desktop::MessageAnswer::Action : messageAnswers.takeFirst();
    }
    QStringList openFiles(const desktop::FileRequest& r) override
    {
        fileRequests.append(r);
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    }
    QString chooseFolder(const desktop::FileRequest& r) override
    {
        fileRequests.append(r);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst().value(0);
    }
};

} // namespace desktop
