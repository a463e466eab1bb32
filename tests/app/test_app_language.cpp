// The language as the program's windows see it: Qt's own texts, the message when no language can be
// loaded, and the menu texts.
#include "DesktopTestEnv.h"
#include "LanguageFiles.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace languagefiles;

using LanguageChoice = languagefiles::Multilingual_;
using MultilingualMenu = languagefiles::Multilingual_;

TEST_F(LanguageChoice, QtsOwnTextsFollowTheChosenLanguageFolder)
{
    // The folder decides, whatever the locale of the test run says.
    const platform::Item tree(languageTree({ QStringLiteral("01 en"), QStringLiteral("02 de") }));
    // The native text of Ctrl+O comes from Qt's own translation, so it shows which Qt language is
    // installed.
    const auto keys = [] { return QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText); };
    // A non-native file dialog builds its own button box, whose Open button text also comes from
    // Qt's translation; when no box or button is found the empty result fails the comparison
    // instead of crashing.
    const auto openButton = [] {
        QFileDialog chooser;
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        auto* box = chooser.findChild<QDialogButtonBox*>();
        QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
        return open ? open->text() : QString();
    };

    ASSERT_TRUE(core::multilingual::initialize(tree, QStringLiteral("02 de")));
    EXPECT_EQ(keys(), QStringLiteral("Strg+O"));
    EXPECT_EQ(openButton(), QString::fromUtf8("&\u00d6ffnen"));

    // Back to English: the German translation goes, it is not stacked under the new one.
    ASSERT_TRUE(core::multilingual::initialize(tree, QStringLiteral("01 en")));
    EXPECT_EQ(keys(), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(openButton(), QStringLiteral("&Open"));
}

TEST_F(LanguageChoice, InitializeFallsBackToEnglishWhenTheLanguageIsUnusable)
{
    const platform::Item tree(languageTree({ QStringLiteral("01 en") }));
    // Two unusable languages: one with no strings file, one whose strings file is a folder.
    QDir(tree.path()).mkpath(QStringLiteral("02 de")); // no strings.txt
    QDir(tree.path()).mkpath(QStringLiteral("03 fr/strings.txt")); // a folder in its place
    // Besides the unusable ones, a name with no folder and an empty name; all four must quietly
    // load English.
    for (const char* language : { "02 de", "03 fr", "09 xx", "" }) {
        SCOPED_TRACE(language);
        // New recording dialogs per case, so the message check covers only that case.
        auto dialogs = std::make_shared<desktop::RecordingDialogs>();
        desktop::setDialogs(dialogs);
        // Cleared first, so the folder check below passes only if initialize sets it.
        setLanguageFolder(platform::Item());
        EXPECT_TRUE(core::multilingual::initialize(tree, QLatin1String(language)));
        EXPECT_EQ(core::multilingual::languageFolder(), tree.child(QStringLiteral("01 en")));
        // The Lang entry holds the loaded folder's name, which shows that English was really read.
        EXPECT_EQ(core::multilingual::getString(QStringLiteral("Lang")), QStringLiteral("01 en"));
        EXPECT_TRUE(dialogs->messages.isEmpty());
        desktop::setDialogs(nullptr);
    }
}

TEST_F(LanguageChoice, WithoutEnglishInitializeShowsTheFixedMessageAndFails)
{
    // A tree with no language at all, then an empty German folder, so even English cannot load.
    const platform::Item tree(languageTree({}));
    QDir(tree.path()).mkpath(QStringLiteral("02 de"));

    auto dialogs = std::make_shared<desktop::RecordingDialogs>();
    desktop::setDialogs(dialogs);
    // Loading alone fails without a word; the start-up's language step shows the fixed message.
    EXPECT_FALSE(core::multilingual::initialize(tree, QStringLiteral("02 de")));
    EXPECT_TRUE(dialogs->messages.isEmpty());
    // loadLanguage is the step that reports; its message text is fixed in code, since no language
    // file could be read.
    EXPECT_FALSE(app::kavelinApp().loadLanguage(tree, QStringLiteral("02 de")));
    desktop::setDialogs(nullptr);

    ASSERT_EQ(dialogs->messages.size(), 1);
    const desktop::MessageRequest& m = dialogs->messages.first();
    EXPECT_EQ(m.message,
        QStringLiteral("Internal Language Error. The language \"01 en\" was not found in the ressources.\n\n"
                       "Please delete this app and install it again."));
    EXPECT_EQ(m.icon, desktop::MessageIcon::Stop);
    EXPECT_EQ(m.actionButton, QStringLiteral("OK"));
    EXPECT_TRUE(m.cancelButton.isEmpty());
    EXPECT_TRUE(m.alternateButton.isEmpty());
}

TEST_F(MultilingualMenu, LocalizeMenuSetsTextsByObjectName)
{
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("provisional"));
    file->setObjectName(QStringLiteral("FileMenu"));
    // Object names pick the table key, but not always as "Menu" plus the name: FileCutFiles reads
    // MenuFileCutFiles, while EditPreferences reads MenuAppPreferences and HelpHelp reads
    // MenuHelpAppHelp.
    QAction* cutFiles = file->addAction(QStringLiteral("provisional"));
    cutFiles->setObjectName(QStringLiteral("FileCutFiles"));
    QAction* quit = file->addAction(QStringLiteral("provisional"));
    quit->setObjectName(QStringLiteral("FileQuit"));

    // A menu that is not the bar's child, named only through its menu action.
    QMenu edit(QStringLiteral("provisional"));
    edit.menuAction()->setObjectName(QStringLiteral("EditMenu"));
    bar.addMenu(&edit);
    QAction* prefs = edit.addAction(QStringLiteral("provisional"));
    prefs->setObjectName(QStringLiteral("EditPreferences"));

    QMenu* help = bar.addMenu(QStringLiteral("provisional"));
    help->setObjectName(QStringLiteral("Help"));
    QAction* about = help->addAction(QStringLiteral("provisional"));
    about->setObjectName(QStringLiteral("HelpAbout"));
    QAction* appHelp = help->addAction(QStringLiteral("provisional"));
    appHelp->setObjectName(QStringLiteral("HelpHelp"));
    QAction* notes = help->addAction(QStringLiteral("Release Notes"));
    notes->setObjectName(QStringLiteral("HelpReleaseNotes"));

    loadText(QByteArray("MenuFile: Files & Folders\n"
                        "MenuFileCutFiles: Cut && Split…\n"
                        "MenuFileQuit: Quit\n"
                        "MenuEdit: Edit\n"
                        "MenuAppPreferences: Settings…\n"
                        "MenuHelp: Help\n"
                        "MenuAppAbout: About ")
        + M1 + "\nMenuHelpAppHelp: " + M1 + " Help\nMenuHelpReleaseNotes: Notes from the file\n");

    // Nothing to do while there is no menu bar.
    app::kavelinApp().setMenuBar(nullptr);
    app::localizeMenu();
    // A menu text that is still "provisional" proves the call changed nothing.
    EXPECT_EQ(cutFiles->text(), QStringLiteral("provisional"));

    // The bar is set only for this call and cleared right after, so no later code reaches this
    // stack-held bar.
    app::kavelinApp().setMenuBar(&bar);
    app::localizeMenu();
    app::kavelinApp().setMenuBar(nullptr);

    const QString app = core::appName();
    // A single ampersand in the table comes back as two here, so it is shown as a literal
    // ampersand instead of marking an access key; two in the table come back as four.
    EXPECT_EQ(desktop::withoutAccessKey(file->title()), QStringLiteral("Files && Folders"));
    EXPECT_EQ(desktop::withoutAccessKey(cutFiles->text()), s("Cut &&&& Split…"));
    EXPECT_EQ(desktop::withoutAccessKey(quit->text()), QStringLiteral("Quit"));
    EXPECT_EQ(desktop::withoutAccessKey(edit.menuAction()->text()), QStringLiteral("Edit"));
    EXPECT_EQ(desktop::withoutAccessKey(prefs->text()), s("Settings…"));
    EXPECT_EQ(desktop::withoutAccessKey(help->title()), QStringLiteral("Help"));
    // About is followed by the application's name from core::appName().
    EXPECT_EQ(desktop::withoutAccessKey(about->text()), QStringLiteral("About ") + app);
    EXPECT_EQ(desktop::withoutAccessKey(appHelp->text()), app + QStringLiteral(" Help"));
    // Items outside the table keep the text the menu bar gave them.
    EXPECT_EQ(desktop::withoutAccessKey(notes->text()), QStringLiteral("Release Notes"));
}
