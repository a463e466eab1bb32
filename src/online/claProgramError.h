#pragma once
// The error report of an exception nobody caught: a dialog that tells the user an internal error
// occurred and offers to send a report to the maker, copy it, or ignore the error. Runs on the main
// thread; a worker that made it waits until the user has answered.
#include "core/ProgramFault.h"
#include "core/claMainThreadExecutor.h"
#include <QString>
#include <QStringList>
#include <optional>

class claProgramError final : public claMainThreadExecutor {
public:
    claProgramError(const ProgramFault& error, const QString& message);

    const ProgramFault Error;
    const QString Message; // empty: the default message

    // Whose traces a report must not carry: the home folder (under every name it goes by) and the user's
    // login name.
    struct Identity {
        QStringList homes;
        QString userName;
    };
    // This process's user; a test may put another in its place (none: the real one again).
    static Identity CurrentIdentity();
    static void SetIdentityForTests(const std::optional<Identity>& identity);
    // text with each home folder written as "~" and the user's name as "user". A home counts where it
    // stands as a whole path ("/home/al" is not in "/home/alice"), the name where it stands as a whole
    // name ("al" is not in "also"); a name of one or two characters only where it is a whole part of a
    // path ("/tmp/a/x"), since as a word it would mostly be an ordinary one.
    static QString Scrubbed(const QString& text, const Identity& identity);

    // "Kavelin 3.1 (64-Bit)".
    static QString GetAppVersion();
    // The distribution's name and the kernel's version.
    static QString GetOsVersion();
    // The report: the class, the message and the number, then one line per stack entry, scrubbed.
    static QString ReportText(const ProgramFault& error);
    // The form that Send posts: stack (the report), version, system and error, each scrubbed and encoded.
    static QByteArray ReportForm(const ProgramFault& error);
    // What the dialog shows of the report: exactly the form's values, the report first, then version and
    // system (the error's class is the report's first line).
    static QString ShownReport(const ProgramFault& error);

protected:
    void Run() override;
};
