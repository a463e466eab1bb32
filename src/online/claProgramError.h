#pragma once
// The error report of an exception nobody caught: a dialog that tells the user an internal error
// occurred and offers to send a report to the maker, copy it, or ignore the error. Runs on the main
// thread; a worker that made it waits until the user has answered.
#include "core/ProgramFault.h"
#include "core/claMainThreadExecutor.h"
#include <QString>

class claProgramError final : public claMainThreadExecutor {
public:
    claProgramError(const ProgramFault& error, const QString& message);

    const ProgramFault Error;
    const QString Message; // empty: the default message

    // "Kavelin 3.1 (64-Bit)".
    static QString GetAppVersion();
    // The distribution's name and the kernel's version.
    static QString GetOsVersion();
    // The report: the class, the message and the number, then one line per stack entry.
    static QString ReportText(const ProgramFault& error);
    // The form that Send posts: stack, version, system and error, each value encoded.
    static QByteArray ReportForm(const ProgramFault& error);

protected:
    void Run() override;
};
