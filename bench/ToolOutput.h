#pragma once
// Output of the bench tools: whole lines, flushed at once so a reader of a pipe sees each line as it comes,
// and the engine's questions answered on the terminal.
#include "platform/Dialogs.h"
#include <QString>
#include <cstdio>

inline void printLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The questions of the engine, answered without a window: a message is printed and confirmed; a file or
// folder chooser (a missing part, say) gets no answer, which the engine takes as a cancel.
class TerminalDialogs : public platform::Dialogs {
public:
    platform::MessageAnswer message(const platform::MessageRequest& r) override
    {
        for (const QString& text : { r.title, r.message, r.explanation })
            if (!text.isEmpty()) printLine(stderr, text);
        return platform::MessageAnswer::Action;
    }
    QStringList openFiles(const platform::FileRequest& r) override
    {
        unanswered(r);
        return {};
    }
    QString chooseFolder(const platform::FileRequest& r) override
    {
        unanswered(r);
        return {};
    }

private:
    static void unanswered(const platform::FileRequest& r)
    {
        printLine(stderr, QStringLiteral("question (no answer): ") + r.title);
        if (!r.prompt.isEmpty()) printLine(stderr, r.prompt);
    }
};
