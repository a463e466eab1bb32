#pragma once
// What the error report needs of an exception nobody caught: its class, its message, its error number
// and, where the platform gives them, the lines of its call stack.
#include <QString>
#include <QStringList>

namespace core {

struct ProgramFault {
    QString type; // the full name of the exception's class ("std::runtime_error")
    QString message; // what() as UTF-8; may be empty
    qint64 number = 0; // the error code of a std::system_error, else 0
    QStringList stack; // C++ exceptions carry none

    // The exception being handled; call inside a catch block only.
    static ProgramFault fromCurrentException();
};

} // namespace core
