#pragma once
// Runs the requests as the program does, with the real sheets over a stand-in main window, an operations
// list that records its rows, recorded error dialogs and folder choosers, and tasks held back so the test
// can look at them before they run.
#include "DesktopTestEnv.h"
#include "DialogDriving.h"
#include "LanguageGuard.h"
#include "RequestWindows.h"
#include "SheetControls.h"
#include "TaskHarness.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "operations/CompressSheet.h"
#include "operations/CutSheet.h"
#include "operations/Operations.h"
#include "operations/OperationsSetup.h"
#include "platform/Files.h"
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace testsupport {

// The program's preferences of the test's own, for tests of the program's requests and windows: what a
// task made for its next step goes to the trash as asked, nothing is revealed and no sound plays.
inline void useAppPreferences(bool movePartsToTrash)
{
    auto p = std::make_unique<core::Preferences>(
        freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Preferences"));
    p->movePartsToTrash = movePartsToTrash;
    p->showFilesAfter = false;
    p->soundEffects = false;
    app::kavelinApp().replacePreferences(std::move(p));
}

inline operations::DialogWindow* visibleCutSheet()
{
    return operations::cutWindowExists() && operations::cutWindow().isVisible() ? &operations::cutWindow()
                                                                                : nullptr;
}
inline operations::DialogWindow* visibleCompressSheet()
{
    return operations::compressWindowExists() && operations::compressWindow().isVisible()
        ? &operations::compressWindow()
        : nullptr;
}

// Runs act for every new sheet instance that comes on screen while it lives, once it takes input.
class SheetAnswerer {
public:
    SheetAnswerer(
        std::function<operations::DialogWindow*()> find, std::function<void(operations::DialogWindow&)> act)
        : m_find(std::move(find))
        , m_act(std::move(act))
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            operations::DialogWindow* w = m_find();
            if (!w || w == m_last.data() || !takesInput(*w)) return;
            m_last = w;
            ++shown;
            m_act(*w);
        });
        m_poll.start();
    }
    int shown = 0;

private:
    std::function<operations::DialogWindow*()> m_find;
    std::function<void(operations::DialogWindow&)> m_act;
    QPointer<operations::DialogWindow> m_last;
    QTimer m_poll;
};

class RequestTest : public ::testing::Test {
protected:
    LanguageGuard language { {}, {} };
    FakeDialogs dialogs;
    RecordingList list;
    QWidget mainWindow;
    std::vector<std::shared_ptr<engine::Task>> started;

    void SetUp() override
    {
        useEnglishTexts();
        useAppPreferences(false);
        core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        mainWindow.resize(600, 400);
        mainWindow.show();
        operations::installOperations();
        m_windows = std::make_unique<RequestWindows>([this] { return &mainWindow; });
        m_windows->setOperationsList([this]() -> engine::OperationsList* { return &list; });
        operations::setTaskStarter([this](const std::shared_ptr<engine::Task>& t) { started.push_back(t); });
    }

    void TearDown() override
    {
        operations::setTaskStarter({});
        platform::setWritableTest({});
        EXPECT_TRUE(waitForWorkers());
        // Rows of tasks that never ran are the test's to remove.
        list.info.clear();
        m_windows.reset();
        app::kavelinApp().takeOpenFiles();
    }

    // The explanations of the error dialogs shown so far.
    QStringList errors() const
    {
        QStringList e;
        for (const auto& m : dialogs.fake->messages)
            e.append(m.explanation);
        return e;
    }

private:
    std::unique_ptr<RequestWindows> m_windows;
};

// Every entry of a zip archive as python's zipfile reads it (name, then content as hex), sorted.
inline QString zipListing(const QString& archive, const QString& password = {})
{
    return python(QStringLiteral("import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "pwd = sys.argv[2].encode() if sys.argv[2] else None\n"
                                 "for n in sorted(z.namelist()):\n"
                                 "    print(n, z.read(n, pwd=pwd).hex())\n"),
        { archive, password });
}

} // namespace testsupport
