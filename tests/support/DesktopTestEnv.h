#pragma once
// Stand-ins for the desktop's dialogs and services in the tests of the desktop library and above.
#include "RecordingDialogs.h"
#include "TestEnv.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include <QList>
#include <functional>
#include <memory>

namespace testsupport {

// Answers every dialog from a recording fake for as long as it lives.
struct FakeDialogs {
    std::shared_ptr<desktop::RecordingDialogs> fake = std::make_shared<desktop::RecordingDialogs>();
    FakeDialogs() { desktop::setDialogs(fake); }
    ~FakeDialogs() { desktop::setDialogs(nullptr); }
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;
};

// Hands every reveal, open, address and alert sound to recorder instead of the desktop for as long as it
// lives, so a test that ends early never leaves behind a recorder that refers to its locals.
struct ScopedDesktopRecorder {
    explicit ScopedDesktopRecorder(std::function<void(const desktop::DesktopCall&)> recorder)
    {
        desktop::setDesktopRecorder(std::move(recorder));
    }
    ~ScopedDesktopRecorder() { desktop::setDesktopRecorder({}); }
    ScopedDesktopRecorder(const ScopedDesktopRecorder&) = delete;
    ScopedDesktopRecorder& operator=(const ScopedDesktopRecorder&) = delete;
};

// Collects the desktop calls in order for as long as it lives.
struct RecordDesktop {
    QList<desktop::DesktopCall> calls;

private:
    ScopedDesktopRecorder m_recorder { [this](const desktop::DesktopCall& c) { calls << c; } };
};
} // namespace testsupport
