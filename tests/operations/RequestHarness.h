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
#include "core/Runtime.h"
#include "core/claPreferences.h"
#include "operations/Operations.h"
#include "operations/OperationsSetup.h"
#include "operations/winCompress.h"
#include "operations/winCut.h"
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
    auto p = std::make_unique<claPreferences>(
        freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Preferences"));
    p->MovePartsToTrash = movePartsToTrash;
    p->ShowFilesAfter = false;
    p->SoundEffects = false;
    App().replacePreferences(std::move(p));
}

inline claDialogWindow* visibleCutSheet()
{
    return CutWindowExists() && CutWindow().isVisible() ? &CutWindow() : nullptr;
}
inline claDialogWindow* visibleCompressSheet()
{
    return CompressWindowExists() && CompressWindow().isVisible() ? &CompressWindow() : nullptr;
}

// Runs act for every new sheet instance that comes on screen while it lives, once it takes input.
class SheetAnswerer {
public:
    SheetAnswerer(std::function<claDialogWindow*()> find, std::function<void(claDialogWindow&)> act)
        : m_find(std::move(find))
        , m_act(std::move(act))
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            claDialogWindow* w = m_find();
            if (!w || w == m_last.data() || !takesInput(*w)) return;
            m_last = w;
            ++shown;
            m_act(*w);
        });
        m_poll.start();
    }
    int shown = 0;

private:
    std::function<claDialogWindow*()> m_find;
    std::function<void(claDialogWindow&)> m_act;
    QPointer<claDialogWindow> m_last;
    QTimer m_poll;
};

class RequestTest : public ::testing::Test {
protected:
    LanguageGuard language { {}, {} };
    FakeDialogs dialogs;
    RecordingList list;
    QWidget mainWindow;
    std::vector<std::shared_ptr<claTaskThread>> started;

    void SetUp() override
    {
        useEnglishTexts();
        useAppPreferences(false);
        core::setResourcesFolder(Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        mainWindow.resize(600, 400);
        mainWindow.show();
        InstallOperations();
        m_windows = std::make_unique<RequestWindows>([this] { return &mainWindow; });
        m_windows->setOperationsList([this]() -> claFilePerformList* { return &list; });
        operations::SetTaskStarter([this](const std::shared_ptr<claTaskThread>& t) { started.push_back(t); });
    }

    void TearDown() override
    {
        operations::SetTaskStarter({});
        platform::setWritableTest({});
        EXPECT_TRUE(waitForWorkers());
        // Rows of tasks that never ran are the test's to remove.
        list.Info.clear();
        m_windows.reset();
        App().takeOpenFiles();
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
