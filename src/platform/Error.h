#pragma once
// How the platform layer reports a failure: a kind, the errno of a failed system call, the item it is
// about and a library's own words. The platform never puts a failure into words for the user; the engine
// looks its texts up in the language files (engine/ErrorText.h).
#include <QString>
#include <utility>
#include <variant>

namespace platform {

enum class ErrorKind {
    None,
    System, // a system call failed: errnum says why
    NotRegularFile, // a folder, FIFO, device or socket where a regular file is needed (told by the engine)
    ReadOnlyFolder, // the folder in where is read-only (a read-only mount): nothing in it can be moved
                    // away or removed; errnum is EROFS
    ZipNotArchive, // not a zip archive that can be read (random bytes, cut short)
    ZipDamaged, // an entry's data or header is damaged
    ZipUnsupported, // a compression method or encryption this layer cannot read
    ZipPassword, // an encrypted entry, and no password or a wrong one
    ZipLimit, // beyond what the zip format can hold (a name or comment too long, a size too large)
    ZipSourceChanged, // the content being packed changed meanwhile (it grew, or its CRC no longer matches)
    ZipLibrary, // zlib failed, or the archive object was used out of order
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    int errnum = 0; // with System
    QString where; // the item the failure is about when it is not the caller's own
    QString detail; // the English words of the layer (with a zlib code): logs, tests, and the
                    // zip kinds that have no text in the language files
    explicit operator bool() const { return kind != ErrorKind::None; }
};

inline Error systemError(int errnum, QString where = {})
{
    Error e;
    e.kind = ErrorKind::System;
    e.errnum = errnum;
    e.where = std::move(where);
    return e;
}

inline Error makeError(ErrorKind kind, QString detail = {})
{
    Error e;
    e.kind = kind;
    e.detail = std::move(detail);
    return e;
}

// A value, or the Error that kept it from being made.
template <class T> class Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    T& value() { return std::get<0>(m_state); }
    const T& value() const { return std::get<0>(m_state); }
    // Only when not ok().
    const Error& error() const { return std::get<1>(m_state); }
    // errno of a failed system call; 0 when it succeeded or failed otherwise.
    int errnum() const { return ok() ? 0 : error().errnum; }

private:
    std::variant<T, Error> m_state;
};

// The outcome of an action that makes no value.
using Status = Result<std::monostate>;

inline Status success()
{
    return Status(std::monostate {});
}

} // namespace platform
