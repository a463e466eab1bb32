#pragma once
// The error report of an exception nobody caught: a dialog that tells the user an internal error
// occurred and offers to send a report to the maker, copy it, or ignore the error. Runs on the main
// thread; a worker that made it waits until the user has answered.
#include "core/MainThreadExecutor.h"
#include "core/ProgramFault.h"
#include <QString>
#include <QStringList>
#include <optional>

namespace online {

class ErrorReport final : public core::MainThreadExecutor {
public:
    // Whose traces a report must not carry: the home folder (under every name it goes by) and the user's
    // login name.
    struct Identity {
        QStringList homes;
        QString userName;
    };
    // This process's user.
    static Identity currentIdentity();

    // The report scrubs the traces of identity; none: this process's user, looked up when the report is
    // made, on the main thread.
    ErrorReport(const core::ProgramFault& error, const QString& message,
        std::optional<Identity> identity = std::nullopt);

    const core::ProgramFault fault;
    const QString reportMessage; // empty: the default message

    // text with each home folder written as "~" and the user's name as "user". A home counts where it
    // stands as a whole path ("/home/al" is not in "/home/alice" or "/home/al-old"), the name where no
    // letter joins it ("al" is not in "also", but is in "al-old", "al.backup", "al_2" and "al2"); a name of
    // one or two characters only where it is a whole part of a path ("/tmp/a/x"), since as a word it
    // would mostly be an ordinary one.
    static QString scrubbed(const QString& text, const Identity& identity);

    // "Kavelin 3.1 (64-Bit)".
    static QString getAppVersion();
    // The distribution's name and the kernel's version.
    static QString getOsVersion();
    // The report: the class, the message and the number, then one line per stack entry, scrubbed of
    // identity.
    static QString reportText(const core::ProgramFault& error, const Identity& identity = currentIdentity());
    // The form that Send posts: stack (the report), version, system and error, each scrubbed and encoded.
    static QByteArray reportForm(const core::ProgramFault& error, const Identity& identity);
    // What the dialog shows of the report and Copy puts on the clipboard: exactly the form's values, the
    // report first, then version and system (the error's class is the report's first line).
    static QString shownReport(const core::ProgramFault& error, const Identity& identity);

protected:
    void run() override;

private:
    const std::optional<Identity> m_identity;
};

} // namespace online
