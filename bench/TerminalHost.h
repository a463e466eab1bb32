#pragma once
// The task host of kavelin-task: the preferences read from their file, questions answered from the
// command line, messages and reveals printed. Runs on the main thread, as every host does.
#include "ToolOutput.h"
#include "core/Multilingual.h"
#include "engine/TaskHost.h"
#include <QString>
#include <cstdio>
#include <utility>

class TerminalHost final : public engine::TaskHost {
public:
    // appName heads every message, as it heads the program's message boxes.
    TerminalHost(QString password, QString appName)
        : m_password(std::move(password))
        , m_appName(std::move(appName))
    {
    }

    // The preferences the tasks act on.
    engine::TaskPreferences settings;

    engine::TaskPreferences preferences() override { return settings; }

    // Answered from the password file: the first time with its password; a second question means that
    // password was wrong, and the question is cancelled, as it is when there is no password at all.
    engine::PasswordAnswer askPassword(const engine::PasswordQuestion& question) override
    {
        using Button = engine::PasswordAnswer::Button;
        printLine(stderr, QStringLiteral("question: ") + question.title);
        ++m_asked;
        engine::PasswordAnswer answer;
        answer.button = Button::Cancel;
        if (m_password.isEmpty())
            printLine(stderr, QStringLiteral("the archive needs a password (--password-file)"));
        else if (m_asked > 1)
            printLine(stderr, QStringLiteral("wrong password"));
        else {
            answer.button = Button::Action;
            answer.password = m_password;
        }
        return answer;
    }

    // Nothing on the command line names a missing part: the question gets no answer, which the task
    // takes as a cancel.
    std::optional<platform::Item> askMissingPart(const engine::MissingPartQuestion& question) override
    {
        printLine(stderr, QStringLiteral("question (no answer): ") + question.title);
        if (!question.explanation.isEmpty()) printLine(stderr, question.explanation);
        return std::nullopt;
    }

    void showError(const QString& explanation) override { tell("AppErrorMessage", explanation); }
    void showNote(const QString& explanation) override { tell("AppTaskCompletedMessage", explanation); }

    void reveal(const platform::ItemList& items) override
    {
        for (const platform::Item& item : items)
            printLine(stdout, QStringLiteral("reveal: ") + item.path());
    }

    void open(const platform::Item& item) override
    {
        printLine(stdout, QStringLiteral("open: ") + item.path());
    }

    // Nobody is listening to a terminal tool's sound effects.
    void playTrashSound() override { }

private:
    // The program's name, the headline of headlineKey and the explanation, each on a line of its own.
    void tell(const char* headlineKey, const QString& explanation) const
    {
        for (const QString& text :
            { m_appName, core::multilingual::getString(QLatin1String(headlineKey)), explanation })
            if (!text.isEmpty()) printLine(stderr, text);
    }

    QString m_password;
    QString m_appName;
    int m_asked = 0;
};
