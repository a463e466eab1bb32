#pragma once
// The boxes of a GUI bench tool answered on the terminal.
#include "ToolOutput.h"
#include "desktop/Dialogs.h"

// The boxes and choosers the program shows, answered without a window: a message is printed and confirmed; a
// file or folder chooser (a missing part, say) gets no answer, which the engine takes as a cancel.
class TerminalDialogs : public desktop::Dialogs {
public:
    desktop::MessageAnswer message(const desktop::MessageRequest& r) override
    {
        for (const QString& text : { r.title, r.message, r.explanation })
            if (!text.isEmpty()) printLine(stderr, text);
        return desktop::MessageAnswer::Action;
    }
    QStringList openFiles(const desktop::FileRequest& r) override
    {
        unanswered(r);
        return {};
    }
    QString chooseFolder(const desktop::FileRequest& r) override
    {
        unanswered(r);
        return {};
    }

private:
    static void unanswered(const desktop::FileRequest& r)
    {
        printLine(stderr, QStringLiteral("question (no answer): ") + r.title);
        if (!r.prompt.isEmpty()) printLine(stderr, r.prompt);
    }
};
