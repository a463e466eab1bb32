// The application's Help commands and the welcome notice of the first start: which dialog or desktop
// action each leads to, and the copy of the release notes that is opened.
#include "DesktopTestEnv.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using desktop::DesktopCall;
using desktop::MessageAnswer;
using desktop::MessageIcon;
using testsupport::entries;
using testsupport::freshFolder;
using testsupport::readFile;
using testsupport::writeFile;

const char* const SupportUrl = "https://support.example.org/kavelin";

// Joins the recorded desktop calls into "kind(target,target)" entries separated by spaces, so no
// calls give an empty string; a call of kind "url" with one target gives "url(<address>)", and a
// beep with no targets gives "beep()".
QString describe(const QList<desktop::DesktopCall>& calls)
{
    QStringList out;
    for (const desktop::DesktopCall& c : calls)
        out << c.kind + QLatin1Char('(') + c.targets.join(QLatin1Char(',')) + QLatin1Char(')');
    return out.join(QLatin1Char(' '));
}

// Answers the dialogs, records the desktop, and puts back the language folder, temporary folder,
// preferences and configuration folder it lets a test change.
class AppCommands : public ::testing::Test {
protected:
    // Records every message request, and answers from messageAnswers when a test queues one there.
    testsupport::FakeDialogs dialogs;
    // Records each desktop call (url, open, beep), which describe() turns into the compared text.
    testsupport::RecordDesktop desktop;
    // Keys and texts pair by position: ButtonOK reads "Okay", HelpSupportUrl reads the support
    // address, ButtonTarnwickSupport reads "Ask us", and so on; the tests compare against these
    // texts, so a change here must be made in the expectations too.
    LanguageGuard language {
        { QStringLiteral("ButtonOK"), QStringLiteral("HelpNoHelpMessage"), QStringLiteral("AppExplanation"),
            QStringLiteral("HelpSupportUrl"), QStringLiteral("ButtonTarnwickSupport"),
            QStringLiteral("AppFirstStartMessage"), QStringLiteral("AppFirstStartMessageExplanation") },
        { QStringLiteral("Okay"), QStringLiteral("No help here."), QStringLiteral("Drop files."),
            QString::fromLatin1(SupportUrl), QStringLiteral("Ask us"), QStringLiteral("Welcome!"),
            QStringLiteral("You came from the former product.") }
    };

    // Saves the three things a test may change, then removes the preferences so each test starts
    // without a preferences object unless it installs its own.
    void SetUp() override
    {
        m_tempFolder = app::kavelinApp().tempFolder();
        // replacePreferences hands back the object it replaces; it is kept here and moved back in
        // TearDown.
        m_preferences = app::kavelinApp().replacePreferences(nullptr);
        m_configHome = qgetenv("XDG_CONFIG_HOME");
    }
    // Puts back the shared application state in reverse, so later tests in the same run find the
    // temporary folder, preferences and config variable as before.
    void TearDown() override
    {
        app::kavelinApp().setTempFolder(m_tempFolder);
        app::kavelinApp().replacePreferences(std::move(m_preferences));
        // A null value means the variable was unset at SetUp, so it is removed again instead of
        // being set to an empty value.
        if (m_configHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_configHome);
    }

private:
    platform::Item m_tempFolder;
    std::unique_ptr<core::Preferences> m_preferences;
    QByteArray m_configHome;
};

} // namespace

// The Help command shows one note with no parent, no title and only the OK button, using the texts
// from the language table, and makes no desktop call.
TEST_F(AppCommands, HelpShowsTheNoHelpNoticeAndNothingElse)
{
    app::kavelinApp().helpHelp();
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    const desktop::MessageRequest& r = dialogs.fake->messages[0];
    EXPECT_EQ(r.icon, desktop::MessageIcon::Note);
    EXPECT_EQ(r.parent, nullptr);
    EXPECT_TRUE(r.title.isEmpty());
    EXPECT_EQ(r.actionButton, QStringLiteral("Okay"));
    EXPECT_TRUE(r.cancelButton.isEmpty());
    EXPECT_TRUE(r.alternateButton.isEmpty());
    EXPECT_EQ(r.message, QStringLiteral("No help here."));
    EXPECT_EQ(r.explanation, QStringLiteral("Drop files."));
    EXPECT_EQ(describe(desktop.calls), QString());
}

// Only a web address from the language file is opened; a file address and an empty text lead to no
// call at all, not even a beep, and never to a dialog.
TEST_F(AppCommands, SupportOpensTheLanguageFilesWebAddressOnly)
{
    const struct {
        const char* address;
        const char* expected;
    } cases[] = {
        { SupportUrl, "url(https://support.example.org/kavelin)" },
        { "file:///etc/passwd", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Cleared per case so each expectation covers only that case's calls.
        desktop.calls.clear();
        // Overwrites the loaded support address, so helpTarnwickSupport reads this case's value.
        ASSERT_TRUE(setLoadedText(QStringLiteral("HelpSupportUrl"), QString::fromLatin1(c.address)));
        app::kavelinApp().helpTarnwickSupport();
        EXPECT_EQ(describe(desktop.calls), QString::fromLatin1(c.expected));
    }
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(AppCommands, ReleaseNotesAreCopiedByteForByteWithTheBuildNumberAndOpened)
{
    const QString languageFolder = freshFolder(QStringLiteral("lang"));
    const QString source = languageFolder + QStringLiteral("/releaseNotes.rtf");
    const QString temp = freshFolder(QStringLiteral("temp"));
    const QString target = temp + QStringLiteral("/releaseNotes.rtf");
    // The target of the link in the last case; it must still read "keep" at the end, which shows
    // that the copy did not write through the link.
    const QString outside
        = writeFile(freshFolder(QStringLiteral("outside")) + QStringLiteral("/keep.rtf"), "keep");
    setLanguageFolder(platform::Item(languageFolder));
    app::kavelinApp().setTempFolder(platform::Item(temp));

    // A source that must pass through unchanged: the three near misses either lack the
    // backslashes, use lower case, or lack the closing backslash, so none matches the marker.
    const QByteArray notText = QByteArray("{\\rtf1 ") + QByteArray("\xff\xfe\x00\x80", 4)
        + " {currentBuild} \\{currentbuild\\} \\{currentBuild}\\par}\r\n";
    // What stands at the copy's place before the command runs: the previous case's copy, 4096
    // bytes of junk, or a link to the outside file.
    enum Before { Previous, Junk, LinkOutside };
    // In order, on one temporary folder: each copy replaces the one before, whatever stands there.
    const struct {
        const char* name;
        QByteArray source;
        QByteArray copy;
        Before before;
    } cases[] = {
        { "bytes that are not UTF-8 and near misses of the marker stay as they are", notText, notText,
            Previous },
        { "every marker is replaced, also back to back and at both ends; the longer copy before leaves "
          "nothing",
            "\\{currentBuild\\} a \\{currentBuild\\}\\{currentBuild\\}\\\\{currentBuild\\}", "79 a 7979\\79",
            Previous },
        { "a changed source and junk in the copy's place", "short", "short", Junk },
        { "a link in the copy's place is replaced, not written through", "{\\rtf1 \\{currentBuild\\}}",
            "{\\rtf1 79}", LinkOutside },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.calls.clear();
        writeFile(source, c.source);
        // In the Previous cases the copy made by the case before stays in place, so the cases must
        // run in this order.
        if (c.before == Junk) writeFile(target, QByteArray(4096, 'j'));
        if (c.before == LinkOutside) {
            // The copy is removed first because QFile::link does not overwrite an existing entry
            // and would return false.
            QFile::remove(target);
            ASSERT_TRUE(QFile::link(outside, target));
        }

        app::kavelinApp().helpReleaseNotes();

        // The desktop is asked to open the copy in the temporary folder, not the source in the
        // language folder.
        EXPECT_EQ(describe(desktop.calls), QStringLiteral("open(") + target + QLatin1Char(')'));
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(readFile(target), c.copy);
        EXPECT_EQ(readFile(source), c.source);
        // The temporary folder holds exactly the copy, so no side file is left behind by the way
        // the copy is written.
        EXPECT_EQ(entries(temp), QStringList { QStringLiteral("releaseNotes.rtf") });
    }
    EXPECT_EQ(readFile(outside), QByteArray("keep"));
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

// Each way the notes cannot be read or copied ends in a single beep, no dialog, and nothing
// created on disk.
TEST_F(AppCommands, ReleaseNotesThatCannotBeReadOrCopiedOnlyBeep)
{
    enum Source { NoLanguageFolder, Missing, Folder, File };
    enum Temp { Made, None, Gone };
    const struct {
        const char* name;
        Source source;
        Temp temp;
    } cases[] = {
        { "no language folder", NoLanguageFolder, Made },
        { "no notes in the language folder", Missing, Made },
        { "a folder in the notes' place", Folder, Made },
        { "no temporary folder", File, None },
        { "a temporary folder that is gone", File, Gone },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.calls.clear();
        // Each case gets its own base folder, so what one case leaves behind cannot satisfy the
        // entries check of the next.
        const QString base = freshFolder(QStringLiteral("notes"));
        const QString lang = base + QStringLiteral("/lang");
        const QString notes = lang + QStringLiteral("/releaseNotes.rtf");
        // The lang folder exists in every case, even when no language folder is set, so the
        // expected entries always start with it.
        ASSERT_TRUE(QDir().mkpath(lang));
        setLanguageFolder(c.source == NoLanguageFolder ? platform::Item() : platform::Item(lang));
        if (c.source == Folder) {
            ASSERT_TRUE(QDir().mkpath(notes));
        }
        if (c.source == File) writeFile(notes, "{\\rtf1 Build \\{currentBuild\\}}");
        if (c.temp == Made) {
            ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/temp")));
        }
        // None sets an empty item; Gone points at a gone folder that is never made, and the
        // entries check below shows the command does not create it.
        app::kavelinApp().setTempFolder(c.temp == None
                ? platform::Item()
                : platform::Item(
                    base + (c.temp == Made ? QStringLiteral("/temp") : QStringLiteral("/gone"))));

        app::kavelinApp().helpReleaseNotes();

        EXPECT_EQ(describe(desktop.calls), QStringLiteral("beep()"));
        // Nothing was made: no copy, and no temporary folder in place of the missing one.
        QStringList expected { QStringLiteral("lang") };
        if (c.temp == Made) expected << QStringLiteral("temp");
        EXPECT_EQ(entries(base), expected);
        if (c.temp == Made) {
            EXPECT_EQ(entries(base + QStringLiteral("/temp")), QStringList());
        }
    }
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

// What the program ships opens as RTF and names this build once copied.
TEST_F(AppCommands, ShippedReleaseNotesAreRtfThatNamesTheBuild)
{
    // Reads the shipped notes of both language folders, so this test depends on those files and on
    // the build text 79.
    for (const char* folder : { "01 en", "02 de" }) {
        SCOPED_TRACE(folder);
        desktop.calls.clear();
        const QString lang = shippedLanguageFolder(folder);
        const QByteArray source = readFile(lang + QStringLiteral("/releaseNotes.rtf"));
        setLanguageFolder(platform::Item(lang));
        const QString temp = freshFolder(QStringLiteral("temp"));
        app::kavelinApp().setTempFolder(platform::Item(temp));

        app::kavelinApp().helpReleaseNotes();

        const QByteArray copy = readFile(temp + QStringLiteral("/releaseNotes.rtf"));
        EXPECT_EQ(
            describe(desktop.calls), QStringLiteral("open(") + temp + QStringLiteral("/releaseNotes.rtf)"));
        EXPECT_TRUE(source.contains("\\{currentBuild\\}"));
        // The notes promise only what the sheet offers: a part size to choose, and the count it makes.
        EXPECT_FALSE(source.contains("number you choose") || source.contains("oder Anzahl"));
        EXPECT_FALSE(copy.contains("currentBuild"));
        EXPECT_TRUE(copy.contains("Build 79"));
        // Asserted rather than expected so the scan below runs only on a copy that starts as RTF.
        ASSERT_TRUE(copy.startsWith("{\\rtf1"));
        // Plain ASCII, and every group that opens closes, the first one last.
        int depth = 0;
        bool closedEarly = false;
        for (qsizetype i = 0; i < copy.size(); ++i) {
            const char ch = copy.at(i);
            // Rejects NUL and every byte from 127 up: where char is signed those bytes are
            // negative, and where it is unsigned they are 127 or more.
            EXPECT_TRUE(ch > 0 && ch < 127) << "byte " << i;
            if (ch == '\\') {
                ++i; // an escaped brace or backslash is text
                continue;
            }
            if (ch == '{') ++depth;
            // A group that closes back to depth 0 with more than whitespace after it counts as
            // early; for example "{\rtf1 a}{b}" reaches 0 at the first brace with "{b}" left.
            // trimmed() lets a final line break follow the last brace.
            if (ch == '}' && --depth == 0 && copy.mid(i + 1).trimmed().size() > 0) closedEarly = true;
        }
        EXPECT_EQ(depth, 0);
        EXPECT_FALSE(closedEarly);
    }
}

TEST_F(AppCommands, TheWelcomeShowsOnlyAtTheFirstStartAfterTheFormerProduct)
{
    enum Former { Absent, AsFile, AsFolder };
    // Nine combinations run; the welcome shows only at start 1 when the former item exists, as a
    // file or as a folder.
    for (const qint64 starts : { 1, 2, 3 }) {
        for (const Former former : { Absent, AsFile, AsFolder }) {
            SCOPED_TRACE(
                QStringLiteral("start %1, former item %2").arg(starts).arg(int(former)).toStdString());
            dialogs.fake->messages.clear();
            desktop.calls.clear();
            // A new config folder per combination, so the former item of one combination is not
            // seen by the next.
            const QString config = freshFolder(QStringLiteral("config"));
            const QString formerItem = config + QStringLiteral("/Merivane 2.2 Preferences");
            if (former == AsFile) writeFile(formerItem, "old settings");
            if (former == AsFolder) {
                ASSERT_TRUE(QDir().mkpath(formerItem));
            }
            // A near name is somebody else's.
            writeFile(config + QStringLiteral("/Merivane 2.1 Preferences"), "older");
            // Points the config home at the test folder so the former item is looked up there;
            // encodeName gives the path in the local 8-bit encoding the variable needs.
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
            app::kavelinApp().replacePreferences(
                std::make_unique<core::Preferences>(config + QStringLiteral("/Kavelin Preferences")));
            // The count is set directly on the installed object, so no start needs to be
            // simulated.
            app::kavelinApp().preferences()->applicationStartCount = starts;

            app::kavelinApp().showFirstStartMessage();

            const bool shown = starts == 1 && former != Absent;
            ASSERT_EQ(dialogs.fake->messages.size(), shown ? 1 : 0);
            // With no answer queued, the welcome leads to no desktop call.
            EXPECT_EQ(describe(desktop.calls), QString());
            if (!shown) continue;
            const desktop::MessageRequest& r = dialogs.fake->messages[0];
            EXPECT_EQ(r.icon, desktop::MessageIcon::None);
            EXPECT_EQ(r.parent, nullptr);
            EXPECT_TRUE(r.title.isEmpty());
            EXPECT_EQ(r.actionButton, QStringLiteral("Okay"));
            EXPECT_EQ(r.alternateButton, QStringLiteral("Ask us"));
            EXPECT_TRUE(r.cancelButton.isEmpty());
            EXPECT_EQ(r.message, QStringLiteral("Welcome!"));
            EXPECT_EQ(r.explanation, QStringLiteral("You came from the former product."));
        }
    }
}

TEST_F(AppCommands, TheWelcomesSupportButtonOpensTheSupportPage)
{
    const QString config = freshFolder(QStringLiteral("config"));
    writeFile(config + QStringLiteral("/Merivane 2.2 Preferences"), "old settings");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    app::kavelinApp().replacePreferences(
        std::make_unique<core::Preferences>(config + QStringLiteral("/Kavelin Preferences")));
    // Start 1 with the former file present makes the welcome show on each call, so both cases
    // below see a dialog.
    app::kavelinApp().preferences()->applicationStartCount = 1;

    const struct {
        desktop::MessageAnswer answer;
        const char* calls;
    } cases[] = {
        { desktop::MessageAnswer::Alternate, "url(https://support.example.org/kavelin)" },
        { desktop::MessageAnswer::Action, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        desktop.calls.clear();
        // One queued answer per call: Alternate is the "Ask us" button and opens the support
        // address, while Action (Okay) opens nothing.
        dialogs.fake->messageAnswers = { c.answer };
        app::kavelinApp().showFirstStartMessage();
        EXPECT_EQ(describe(desktop.calls), QString::fromLatin1(c.calls));
    }
    // Two calls show two welcomes; neither is suppressed by the one before.
    EXPECT_EQ(dialogs.fake->messages.size(), 2);
}
