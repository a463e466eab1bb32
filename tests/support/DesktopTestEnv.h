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
    std::shared_ptr<platform::RecordingDialogs> fake = std::make_shared<platform::RecordingDialogs>();
    FakeDialogs() { platform::setDialogs(fake); }
    ~FakeDialogs() { platform::setDialogs(nullptr); }
    FakeDialogs(const FakeDialogs&) = delete;
    FakeDialogs& operator=(const FakeDialogs&) = delete;
};

// Hands every reveal, open, address and alert sound to recorder instead of the desktop for as long as it
// lives, so a test that ends early never leaves behind a recorder that refers to its locals.
struct ScopedDesktopRecorder {
    explicit ScopedDesktopRecorder(std::function<void(const platform::DesktopCall&)> recorder)
    {
        platform::setDesktopRecorder(std::move(recorder));
    }
    ~ScopedDesktopRecorder() { platform::setDesktopRecorder({}); }
    ScopedDesktopRecorder(const ScopedDesktopRecorder&) = delete;
    ScopedDesktopRecorder& operator=(const ScopedDesktopRecorder&) = delete;
};

// Collects the desktop calls in order for as long as it lives.
struct RecordDesktop {
    QList<platform::DesktopCall> calls;

private:
    ScopedDesktopRecorder m_recorder { [this](const platform::DesktopCall& c) { calls << c; } };
};
} // namespace testsupport
