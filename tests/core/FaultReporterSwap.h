#pragma once
// Another fault reporter for the time of a test, and one that records what it is given.
#include "core/ProgramFault.h"
#include "core/Runtime.h"
#include <QStringList>
#include <mutex>

// Another fault reporter for as long as it lives; the one before it comes back at the end.
class ReporterSwap {
public:
    explicit ReporterSwap(core::FaultReporter reporter)
        : m_old(core::setFaultReporter(std::move(reporter)))
    {
    }
    ~ReporterSwap() { core::setFaultReporter(std::move(m_old)); }
    ReporterSwap(const ReporterSwap&) = delete;
    ReporterSwap& operator=(const ReporterSwap&) = delete;

private:
    core::FaultReporter m_old;
};

// The faults a reporter was given, from any thread.
struct Reported {
    std::mutex m;
    QStringList faults;
    void add(const core::ProgramFault& fault, const QString& message)
    {
        std::lock_guard<std::mutex> lock(m);
        faults << message + QLatin1Char('|') + fault.type + QLatin1Char('|') + fault.message;
    }
    qsizetype size()
    {
        std::lock_guard<std::mutex> lock(m);
        return faults.size();
    }
};
