/*
 * Builds a ProgramFault from the exception being handled by rethrowing it and catching it by kind,
 * taking its demangled class name, its what() text and, for a system_error, its code.
 */
#include "core/ProgramFault.h"
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <system_error>
#include <typeinfo>

namespace core {

namespace {

// "St13runtime_error" reads "std::runtime_error" for people.
QString demangled(const std::type_info* type)
{
    if (!type) return QStringLiteral("unknown");
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free; on failure status is nonzero and
    // the mangled name is kept.
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && name ? name : type->name());
    std::free(name);
    return text;
}

} // namespace

ProgramFault ProgramFault::fromCurrentException()
{
    ProgramFault fault;
    try {
        // A bare throw rethrows the active exception so the clauses below can sort it; with none
        // active it calls std::terminate.
        throw;
    } catch (const std::system_error& e) {
        fault.type = demangled(&typeid(e));
        fault.message = QString::fromUtf8(e.what());
        fault.number = e.code().value();
    } catch (const std::exception& e) {
        fault.type = demangled(&typeid(e));
        fault.message = QString::fromUtf8(e.what());
    } catch (...) {
        // Anything else thrown still has a type the runtime can name.
        fault.type = demangled(abi::__cxa_current_exception_type());
    }
    return fault;
}

} // namespace core
