// An encrypted archive unpacked by a real task whose password question is answered in the real sheet over
// the main window: a wrong password brings a fresh, empty sheet; the right one unpacks the archive.
#include "LanguageGuard.h"
#include "RequestHarness.h"
#include "TaskHarness.h"
#include "app/App.h"
#include "engine/ZipStep.h"
#include "operations/GuiTaskHost.h"
#include "operations/OperationsSetup.h"
#include "operations/PasswordSheet.h"
#include "platform/Zip.h"
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QString writeEncryptedArchive(const QString& path, const QByteArray& content, const QByteArray& password)
{
    // Creating the file at `path` first means the writer opens an existing file; the EXPECT_
    // checks are used instead of ASSERT_ because gtest only allows ASSERT_ in functions that
    // return void, and this one returns the path.
    writeFile(path, QByteArray());
    platform::zip::Writer w;
    // The CRC of the plain content is computed before anything is written, because openEntry takes
    // it together with the size and the password up front.
    const quint32 crc = platform::zip::crc32(0, content.constData(), size_t(content.size()));
    EXPECT_TRUE(w.open(path));
    EXPECT_TRUE(w.openEntry(
        QStringLiteral("secret.txt"), QDateTime::currentDateTime(), content.size(), password, crc));
    EXPECT_TRUE(w.write(content.constData(), content.size()));
    EXPECT_TRUE(w.closeEntry());
    EXPECT_TRUE(w.close(QStringLiteral("Created by Kavelin")));
    return path;
}

} // namespace

TEST(PasswordUnpack, WrongPasswordAsksAgainInAFreshSheetAndTheRightOneUnpacks)
{
    // The title and message keys carry a placeholder that the sheet fills with the archive's name,
    // which is why the checks below expect "Password for vault.zip" and "vault.zip is locked".
    LanguageGuard language { { QStringLiteral("PasswordTitle"), QStringLiteral("PasswordMessage"),
                                 QStringLiteral("ButtonOK"), QStringLiteral("ButtonCancel") },
        { QStringLiteral("Password for <!%PLACEHOLDER#1%!>"), QStringLiteral("<!%PLACEHOLDER#1%!> is locked"),
            QStringLiteral("OK"), QStringLiteral("Cancel") } };
    useAppPreferences(false);
    QWidget mainWindow;
    mainWindow.show();
    operations::installOperations();
    // Hands out the main window as the parent for sheets, which the `windowModalOverMain` check
    // relies on.
    testsupport::RequestWindows windows([&] { return &mainWindow; });

    const QString folder = freshFolder(QStringLiteral("unpack"));
    const QString archive
        = writeEncryptedArchive(folder + QStringLiteral("/vault.zip"), "the content", "right");

    // What each sheet showed when it came up, and the typed answers in order.
    struct Seen {
        QString title, message, field;
        bool okEnabled = true;
        bool windowModalOverMain = false;
    };
    QList<Seen> seen;
    const QStringList answers { QStringLiteral("wrong"), QStringLiteral("right") };
    // The first lambda finds the password sheet only while it is visible; the second records what
    // the sheet shows and then answers it.
    SheetAnswerer answerer(
        []() -> operations::DialogWindow* {
            return operations::passwordWindowExists() && operations::passwordWindow().isVisible()
                ? &operations::passwordWindow()
                : nullptr;
        },
        [&](operations::DialogWindow& sheet) {
            // Sheets beyond the list of answers are left alone, so the index into `answers` below
            // never runs past its end.
            if (seen.size() >= answers.size()) return;
            auto& w = static_cast<operations::PasswordSheet&>(sheet);
            // These values are read before anything is typed, so they show the sheet as it first
            // came up: an empty field and a disabled OK button.
            seen.append({ controls(w).heading->text(), controls(w).message->text(),
                controls(w).password->text(), controls(w).ok->isEnabled(),
                w.windowModality() == Qt::WindowModal && w.parentWidget() == &mainWindow });
            // Because `seen` already holds this sheet, the first sheet gets "wrong" and the second
            // gets "right".
            QTest::keyClicks(controls(w).password, answers.at(seen.size() - 1));
            QTest::keyClick(controls(w).password, Qt::Key_Return);
        });

    RecordingList list;
    auto task = newTask(list);
    // The GUI host routes the password question to the real sheet instead of answering it without
    // one.
    task->taskHost = std::make_shared<operations::GuiTaskHost>();
    task->inputs = { platform::Item(archive) };
    auto step = std::make_unique<engine::ZipStep>(task.get());
    // With `encoding` off, the step unpacks its input into `performFolder`, as the check on
    // secret.txt below bears out.
    step->encoding = false;
    step->performFolder = platform::Item(folder);
    task->steps.push_back(std::move(step));
    // The run is given up to 60000 ms, because it waits on two sheets that are answered through
    // simulated key presses.
    ASSERT_TRUE(runTask(task, 60000));

    EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
    EXPECT_EQ(readFile(folder + QStringLiteral("/secret.txt")), QByteArray("the content"));
    // Exactly two sheets means the wrong password brought one new sheet and the right one ended
    // the questions.
    ASSERT_EQ(seen.size(), 2);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.title, QStringLiteral("Password for vault.zip"));
        EXPECT_EQ(s.message, QStringLiteral("vault.zip is locked"));
        EXPECT_TRUE(s.field.isEmpty());
        EXPECT_FALSE(s.okEnabled);
        EXPECT_TRUE(s.windowModalOverMain);
    }

    // Clears the preferences that useAppPreferences installed, so later tests don't inherit them.
    app::kavelinApp().replacePreferences(nullptr);
}
