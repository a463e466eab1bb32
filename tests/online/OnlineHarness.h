#pragma once
// What the tests of the online services share: the maker's services played by a fake on loopback (every
// service address points at it), dialogs answered by a recorder, the desktop and the sounds recorded,
// the program's English texts and a fresh set of preferences. Quitting is asked for but never done.
#include "DesktopTestEnv.h"
#include "FakeApp.h"
#include "FakeService.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "app/App.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "desktop/Sound.h"
#include "online/ServiceConnection.h"
#include "online/Services.h"
#include "online/UpdateWindow.h"
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Where requests go between tests: a port of this machine where nothing listens.
inline constexpr char ClosedPort[] = "http://127.0.0.1:9";

// Points every service address at origin, as the program's environment does; empty: the maker's own.
inline void useServiceOrigin(const QString& origin)
{
    qputenv("KAVELIN_SERVICE_ORIGIN", origin.toUtf8());
}

class OnlineTest : public ::testing::Test {
protected:
    testsupport::FakeService service;
    testsupport::FakeDialogs dialogs;
    testsupport::RecordDesktop desktop;
    QStringList sounds;
    int quitRequests = 0;

    void SetUp() override
    {
        useEnglishTexts();
        useServiceOrigin(service.origin());
        core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        desktop::setSoundRecorder([this](const QString& file) { sounds << QFileInfo(file).fileName(); });
        m_preferences = app::kavelinApp().replacePreferences(std::make_unique<core::Preferences>());
        m_windows = std::make_unique<testsupport::FakeAppWindows>();
        // The user declines: the test sees the question, and the test binary goes on running.
        m_windows->onConfirmQuit = [this] {
            ++quitRequests;
            return false;
        };
    }

    void TearDown() override
    {
        if (online::updateWindowExists()) online::updateWindow().closeWindow();
        // A request still on its way would otherwise answer into the next test, or into the process's end
        // once this test's fakes are gone. It is let finish first (the fake service answers at once): one
        // stopped halfway leaves Qt's side of its connection behind at exit.
        const auto running = [] {
            return QCoreApplication::instance()->findChildren<online::ServiceConnection*>(
                Qt::FindDirectChildrenOnly);
        };
        testsupport::spinUntil([&] { return running().isEmpty(); }, 5000);
        for (QObject* connection : running())
            delete connection;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_windows.reset();
        app::kavelinApp().replacePreferences(std::move(m_preferences));
        desktop::setSoundRecorder({});
        useServiceOrigin(QString::fromLatin1(ClosedPort));
    }

    // The texts of the error dialogs shown so far (KavelinApp::error puts its text in the explanation).
    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto& m : dialogs.fake->messages)
            out << (m.explanation.isEmpty() ? m.message : m.explanation);
        return out;
    }

private:
    std::unique_ptr<core::Preferences> m_preferences;
    std::unique_ptr<testsupport::FakeAppWindows> m_windows;
};
