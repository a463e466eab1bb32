// Language files: their grammar, the filling of markers, the choice of the language folder, the menu
// texts, and the shipped files themselves.
#include "LanguageFiles.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "core/Multilingual.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using platform::Item;

using namespace languagefiles;
using testsupport::freshFolder;
using testsupport::writeFile;

using MultilingualGrammar = languagefiles::Multilingual_;

// Each case writes its file to a fresh folder and loads it, replacing the previous case's texts;
// the fixture clears them after the test. An undefined key and a key defined with empty text both
// read as empty, so expecting "" cannot tell them apart.
TEST_F(MultilingualGrammar, LinesDefineWhatTheGrammarSays)
{
    struct Case {
        const char* name;
        QByteArray file;
        QList<QPair<QString, QString>> lookups; // key, expected text ("" also for undefined)
    };
    // Worked examples: "Key:  padded " splits at the first colon and blank and keeps " padded ".
    // "MAC Two Words: t" defines Two, the second word. "A: 1" ended by two CRs and an LF loses
    // only one CR and keeps "1" plus a CR.
    const QList<Case> cases = {
        { "empty text defines the key, and the first definition wins",
            "Key: \nKey: second\nOther: x\nOther: y\n", { { "Key", "" }, { "Other", "x" } } },
        { "only the first colon and blank split", "Key: a: b: c\n", { { "Key", "a: b: c" } } },
        { "blanks around the text stay", "Key:  padded \n", { { "Key", " padded " } } },
        { "a leading blank makes a key nobody asks for", " Key: x\n", { { "Key", "" } } },
        { "a comment starts only at column 0",
            "//Key: a\nKey//: b\nText: a // b\nBlock: /* c */\n  //Indented: d\n",
            { { "//Key", "" }, { "Key", "" }, { "Key//", "b" }, { "Text", "a // b" },
                { "Block", "/* c */" } } },
        { "MAC keys take their second word; other platforms' keys define nothing",
            "MAC Key: mac\nWIN Key: win\nWIN Other: win\nMAC: alone\nMAC Two Words: t\n",
            { { "Key", "mac" }, { "Other", "" }, { "MAC", "alone" }, { "MAC Key", "" }, { "Two", "t" } } },
        { "a platform key does not beat an earlier plain one", "Key: plain\nMAC Key: mac\n",
            { { "Key", "plain" } } },
        { "blocks do not nest", "/*\n/*\nA: 1\n*/\nB: 2\n*/\nC: 3\n",
            { { "A", "" }, { "B", "2" }, { "C", "3" } } },
        { "block markers count only as whole lines", " /*\nA: 1\n/* x\nB: 2\n",
            { { "A", "1" }, { "B", "2" } } },
        { "an unclosed block runs to the end", "A: 1\n/*\nB: 2\n", { { "A", "1" }, { "B", "" } } },
        { "a colon without a blank defines nothing", "Key:value\nKey2 :value\n",
            { { "Key", "" }, { "Key:value", "" }, { "Key2 ", "" } } },
        { "a byte-order mark is not part of the first key",
            "\xEF\xBB\xBF"
            "First: 1\n",
            { { "First", "1" } } },
        { "CR LF line ends", "A: 1\r\nB: 2\r\n", { { "A", "1" }, { "B", "2" } } },
        { "only one CR is dropped", "A: 1\r\r\n", { { "A", "1\r" } } },
        { "a CR LF block marker still counts", "/*\r\nA: 1\r\n*/\r\nB: 2\r\n",
            { { "A", "" }, { "B", "2" } } },
        { "no line end after the last line", "A: 1\nB: 2", { { "A", "1" }, { "B", "2" } } },
        { "backslash-n is a line end", "A: one\\ntwo\\n\n", { { "A", "one\ntwo\n" } } },
        { "keys are case-sensitive", "Key: x\n", { { "key", "" }, { "KEY", "" }, { "Key", "x" } } },
        { "UTF-8 texts", "Grüße: Größe „ok“\n", { { s("Grüße"), s("Größe „ok“") } } },
        { "empty file", "", { { "A", "" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadText(c.file);
        // Comparing std::string values makes gtest print both texts readably on a mismatch.
        for (const auto& [key, expected] : c.lookups)
            EXPECT_EQ(core::multilingual::getString(key).toStdString(), expected.toStdString())
                << "key \"" << key.toStdString() << "\"";
    }
}

TEST_F(MultilingualGrammar, ASecondLoadReplacesTheFirst)
{
    // The second load drops A entirely rather than merging with the first.
    loadText("A: 1\nB: 2\n");
    loadText("B: 3\n");
    EXPECT_EQ(core::multilingual::getString(QStringLiteral("A")), QString());
    EXPECT_EQ(core::multilingual::getString(QStringLiteral("B")), QStringLiteral("3"));
    // loadedTexts holds names and values as parallel lists, here one entry each.
    EXPECT_EQ(core::multilingual::loadedTexts().names, QStringList { QStringLiteral("B") });
    EXPECT_EQ(core::multilingual::loadedTexts().values, QStringList { QStringLiteral("3") });
}

using MultilingualMarkers = languagefiles::Multilingual_;

TEST_F(MultilingualMarkers, ValuesFillTheFirstOccurrenceOfEachMarkerOnce)
{
    QByteArray file;
    // Twice holds M1 two times, to show that only the first one is filled.
    file += QByteArray("Twice: a ") + M1 + " b " + M1 + "\n";
    file += QByteArray("All: [") + M1 + "][" + M2 + "][" + M3 + "][" + M4 + "]\n";
    file += QByteArray("Reversed: ") + M4 + " " + M3 + " " + M2 + " " + M1 + "\n";
    file += QByteArray("Pair: ") + M1 + "/" + M2 + "\n";
    file += QByteArray("Plain: no markers\n");
    file += QByteArray("Lines: ") + M1 + "\\n" + M2 + "\n";
    loadText(file);

    struct Case {
        const char* name;
        const char* key;
        QStringList values;
        QString expected;
    };
    // Pair with the values M2 and Y: M1 becomes the text of M2, then the file's own M2 becomes Y,
    // giving M2/Y; the inserted marker is not filled again.
    const QList<Case> cases = {
        { "second occurrence of a marker stays", "Twice", { "X" }, s("a X b ") + M1 },
        { "no values remove each marker", "All", {}, "[][][][]" },
        { "each value goes to its own marker", "All", { "1", "2", "3", "4" }, "[1][2][3][4]" },
        { "order in the text does not matter", "Reversed", { "a", "b", "c", "d" }, "d c b a" },
        { "a value holding another marker is not filled again", "Pair", { M2, "Y" }, s(M2) + "/Y" },
        { "a value holding its own marker stays", "Twice", { M1 }, s("a ") + M1 + " b " + M1 },
        { "a value holding backslash-n stays", "Pair", { "a\\nb", "c" }, "a\\nb/c" },
        { "values without markers are ignored", "Plain", { "x", "y" }, "no markers" },
        { "line ends of the file and values side by side", "Lines", { "1", "2" }, "1\n2" },
        { "a missing key gives the empty text", "Missing", { "x" }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pads the values to four with empty strings; for example, X alone becomes X and three
        // empty values, and those empty values are what remove unfilled markers.
        const QStringList v = c.values + QStringList(4 - c.values.size(), QString());
        EXPECT_EQ(core::multilingual::getString(QLatin1String(c.key), v[0], v[1], v[2], v[3]).toStdString(),
            c.expected.toStdString());
    }
}

TEST_F(MultilingualMarkers, TextsPutInPlaceAnswerTheFirstDefinition)
{
    loadText("A: 1\n");
    // Names and values are parallel lists, with the third member left empty. B is defined twice
    // and its first definition must win, and A from the loaded file must be gone.
    core::multilingual::loadTexts({ { QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B") },
        { QStringLiteral("first"), QStringLiteral("2"), QStringLiteral("second") }, {} });
    EXPECT_EQ(core::multilingual::getString(QStringLiteral("A")), QStringLiteral("2"));
    EXPECT_EQ(core::multilingual::getString(QStringLiteral("B")), QStringLiteral("first"));
}

TEST_F(MultilingualMarkers, WorkerThreadsLookUpAtTheSameTime)
{
    QByteArray file;
    for (int i = 0; i < 200; ++i)
        file += "Key" + QByteArray::number(i) + ": text " + M1 + " " + QByteArray::number(i) + "\n";
    loadText(file);

    // Atomic because all four threads count into it at once.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                // Spreads the threads over different keys: for t = 3 and i = 5, k = 38 and the
                // expected text is "text 3 38".
                const int k = (i * 7 + t) % 200;
                const QString got
                    = core::multilingual::getString(QStringLiteral("Key%1").arg(k), QString::number(t));
                if (got != QStringLiteral("text %1 %2").arg(t).arg(k)) ++wrong;
            }
        });
    // All threads are joined before wrong is read, so every lookup has been counted.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A language put in place while a worker looks texts up: each lookup answers from one whole language,
// never from one half loaded.
TEST_F(MultilingualMarkers, ALookupDuringALoadAnswersFromOneWholeLanguage)
{
    const core::multilingual::Texts first { { QStringLiteral("Key") }, { QStringLiteral("one") }, {} };
    // Key stands at a different position in each language, so any answer other than one or two
    // shows a lookup that saw parts of both.
    const core::multilingual::Texts second { { QStringLiteral("Other"), QStringLiteral("Key") },
        { QStringLiteral("x"), QStringLiteral("two") }, {} };
    core::multilingual::loadTexts(first);
    std::atomic<bool> done { false };
    std::atomic<int> wrong { 0 };
    // Loops until done is set, counting any answer that is neither language's text.
    std::thread worker([&] {
        while (!done.load()) {
            const QString got = core::multilingual::getString(QStringLiteral("Key"));
            if (got != QStringLiteral("one") && got != QStringLiteral("two")) ++wrong;
        }
    });
    // Alternates 20000 times, with even i loading second and odd i loading first, so the last load
    // is first.
    for (int i = 0; i < 20000; ++i)
        core::multilingual::loadTexts(i % 2 ? first : second);
    // Set only after the loads, so the worker runs for their whole length.
    done = true;
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

using LanguageChoice = languagefiles::Multilingual_;

TEST_F(LanguageChoice, SystemLanguageMatchesWholeTagThenLanguagePart)
{
    const platform::Item tree(
        languageTree({ QStringLiteral("01 en"), QStringLiteral("02 de"), QStringLiteral("03 pt-br") }));
    // Folders that do not follow the "NN code" pattern are no languages.
    QDir(tree.path()).mkpath(QStringLiteral("fr"));
    // One digit before the code, so, like fr, this folder does not count as a language.
    QDir(tree.path()).mkpath(QStringLiteral("4 it"));

    // Tags match ignoring case, with - and _ alike and an encoding suffix dropped. The whole tag
    // is matched, and failing that its language part: pt-BR finds 03 pt-br, and de-CH finds 02 de.
    // pt alone has no pt folder, so it falls back to 01 en, as do it and fr.
    const QList<QPair<const char*, const char*>> cases = {
        { "de-CH", "02 de" },
        { "de_DE", "02 de" },
        { "de_DE.UTF-8", "02 de" },
        { "DE", "02 de" },
        { "de-Latn-CH", "02 de" },
        { "pt-BR", "03 pt-br" },
        { "pt_br", "03 pt-br" },
        { "pt", "01 en" },
        { "fr", "01 en" },
        { "it", "01 en" },
        { "C", "01 en" },
        { "POSIX", "01 en" },
        { "en-US", "01 en" },
        { "en", "01 en" },
    };
    // The answer is the bare folder name, not a path.
    for (const auto& [tag, folder] : cases)
        EXPECT_EQ(core::multilingual::systemLanguage(QLatin1String(tag), tree), QLatin1String(folder)) << tag;

    // Without its folder a language is not chosen, and without any folders the answer is still the default.
    const platform::Item englishOnly(languageTree({ QStringLiteral("01 en") }));
    EXPECT_EQ(
        core::multilingual::systemLanguage(QStringLiteral("de-CH"), englishOnly), QStringLiteral("01 en"));
    // Even an empty folder, with no 01 en inside, answers 01 en.
    const platform::Item none(freshFolder(QStringLiteral("empty")));
    EXPECT_EQ(core::multilingual::systemLanguage(QStringLiteral("de"), none), QStringLiteral("01 en"));
}

// languageTree writes each folder's name as the text of Lang, so reading 02 de back proves that
// folder's strings.txt was loaded.
TEST_F(LanguageChoice, InitializeLoadsTheChosenLanguage)
{
    const platform::Item tree(languageTree({ QStringLiteral("01 en"), QStringLiteral("02 de") }));
    ASSERT_TRUE(core::multilingual::initialize(tree, QStringLiteral("02 de")));
    EXPECT_EQ(core::multilingual::languageFolder(), tree.child(QStringLiteral("02 de")));
    EXPECT_EQ(core::multilingual::getString(QStringLiteral("Lang")), QStringLiteral("02 de"));
}

namespace {

// The definitions of a shipped file as the program reads them, in file order (duplicates kept).
QList<QPair<QString, QString>> definitions(const char* folder)
{
    // Replaces whatever language is loaded; the fixture's TearDown clears it after the test.
    loadShippedLanguage(folder);
    QList<QPair<QString, QString>> out;
    const core::multilingual::Texts texts = core::multilingual::loadedTexts();
    for (qsizetype i = 0; i < texts.names.size(); ++i)
        out.append({ texts.names.at(i), texts.values.at(i) });
    return out;
}

// The marker numbers a text uses, sorted and without repeats.
QStringList markersOf(const QString& text)
{
    // Captures anything between # and %, so numbers outside 1 to 4 are still found and can be
    // reported.
    static const QRegularExpression marker(QStringLiteral("<!%PLACEHOLDER#([^%]*)%!>"));
    QStringList out;
    for (const auto& m : marker.globalMatch(text))
        if (!out.contains(m.captured(1))) out.append(m.captured(1));
    // Sorted so the order in the text does not matter: markers 2 then 1 give 1,2.
    out.sort();
    return out;
}

} // namespace

using LanguageFiles = Multilingual_;

TEST_F(LanguageFiles, ShippedFilesDefineTheSameKeysOnceWithValidMarkers)
{
    // Every folder that ships, so that a language added later is held to the same rules.
    const QStringList languages = QDir(QStringLiteral(KAVELIN_SOURCE_DIR "/resources/Multilingual"))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // On failure the folders found are printed, joined by blanks.
    ASSERT_TRUE(languages.contains(QStringLiteral("01 en")))
        << languages.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(languages.contains(QStringLiteral("02 de")))
        << languages.join(QLatin1Char(' ')).toStdString();
    // Maps language folder name to key to text; filled by the loop below and read by the
    // comparisons after it.
    QHash<QString, QHash<QString, QString>> byLanguage;

    for (const QString& languageName : languages) {
        // folderName keeps the UTF-8 bytes alive for as long as language points into them.
        const QByteArray folderName = languageName.toUtf8();
        const char* const language = folderName.constData();
        SCOPED_TRACE(language);
        QFile f(shippedLanguageFolder(language) + QStringLiteral("/strings.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString whole = utf8.decode(bytes);
        // hasError reports invalid sequences met by the decode just done.
        EXPECT_FALSE(utf8.hasError()) << "not valid UTF-8";

        // Every line is a comment, empty or a definition: a mistyped separator would otherwise drop its
        // key without a word.
        bool inBlock = false;
        // Splits at LF only, so block markers must be whole lines, as in the grammar the program
        // reads.
        for (const QString& line : whole.split(QLatin1Char('\n'))) {
            if (line == QLatin1String("/*") || line == QLatin1String("*/")) {
                // A closing marker ends a block and an opening one starts it; a second opening
                // marker inside a block changes nothing, since blocks do not nest.
                inBlock = line == QLatin1String("/*");
                continue;
            }
            if (inBlock || line.isEmpty() || line.startsWith(QLatin1String("//"))) continue;
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            // The key before the first colon and blank must be non-empty and have no blank:
            // Key:value has no colon and blank and fails, and MAC Key: x fails because its key
            // holds a blank.
            EXPECT_TRUE(colon > 0 && !line.left(colon).contains(QLatin1Char(' ')))
                << "line: " << line.toStdString();
        }

        QHash<QString, QString>& texts = byLanguage[languageName];
        // definitions keeps duplicates, so a key defined twice reaches the check below.
        for (const auto& [key, text] : definitions(language)) {
            EXPECT_FALSE(texts.contains(key)) << "defined twice: " << key.toStdString();
            texts.insert(key, text);
            EXPECT_FALSE(text.isEmpty()) << key.toStdString();
            for (const QString& m : markersOf(text))
                EXPECT_TRUE(m == "1" || m == "2" || m == "3" || m == "4")
                    << key.toStdString() << " #" << m.toStdString();
            // A half-typed marker would be shown to the user as it stands.
            static const QRegularExpression wellFormed(QStringLiteral("<!%PLACEHOLDER#[^%]*%!>"));
            qsizetype complete = 0;
            // Counts complete markers; a text such as <!%PLACEHOLDER#1%> holds the word once but
            // no complete marker, so the two counts differ.
            for (auto it = wellFormed.globalMatch(text); it.hasNext(); it.next())
                ++complete;
            EXPECT_EQ(text.count(QLatin1String("PLACEHOLDER")), complete) << key.toStdString();
            // Linux wording.
            for (const char* word : { "Finder", "Command", "⌘", "macOS" })
                EXPECT_FALSE(text.contains(s(word))) << key.toStdString();
        }
    }

    const auto& en = byLanguage[QStringLiteral("01 en")];
    const auto& de = byLanguage[QStringLiteral("02 de")];
    // The quit question speaks of the operations' files ("ihre"), not of the user's ("Ihre").
    EXPECT_TRUE(
        de.value(QStringLiteral("MainCancelQuitExplanation")).contains(s("abgebrochen: ihre fertigen")));
    // Each translation defines English's keys, no others, with the same markers: a missing key shows the
    // key itself, and a dropped or added marker loses a value or shows a raw marker.
    for (const QString& language : languages) {
        // English is the reference, so only translations are compared with it.
        if (language == QLatin1String("01 en")) continue;
        SCOPED_TRACE(language.toStdString());
        const auto& translated = byLanguage[language];
        // Collected, sorted and joined so that a failure names every missing or extra key at once,
        // and an empty text means none.
        QStringList onlyEnglish, onlyTranslated;
        for (auto it = en.cbegin(); it != en.cend(); ++it)
            if (!translated.contains(it.key())) onlyEnglish.append(it.key());
        for (auto it = translated.cbegin(); it != translated.cend(); ++it)
            if (!en.contains(it.key())) onlyTranslated.append(it.key());
        onlyEnglish.sort();
        onlyTranslated.sort();
        EXPECT_EQ(onlyEnglish.join(QLatin1Char(' ')).toStdString(), "");
        EXPECT_EQ(onlyTranslated.join(QLatin1Char(' ')).toStdString(), "");
        for (auto it = en.cbegin(); it != en.cend(); ++it) {
            if (translated.contains(it.key())) {
                // Markers are compared per key as sorted lists, so a translation may reorder them
                // but not drop or add any.
                EXPECT_EQ(markersOf(it.value()).join(QLatin1Char(',')).toStdString(),
                    markersOf(translated.value(it.key())).join(QLatin1Char(',')).toStdString())
                    << it.key().toStdString();
            }
        }
    }

    // What the program asks for; keys that get a value must have a place for it.
    const QStringList withValue = { "AppBytes", "AppKB", "AppMB", "AppGB", "AppItems", "AppErrorFileInUse",
        "AppErrorReadFile", "CutTitle", "CutTitleMultiple", "CutLessThan", "CutAbout", "CompressTitle",
        "AppErrorReadFiles", "AppMoreNames", "CompressTitleMultiple", "MainStatusCreatingPart",
        "MainStatusAddingPart", "MainStatusWaiting", "MainMissingFileQuestion", "MainMissingFileExplanation",
        "MainOperationsCount", "PasswordTitle", "PasswordMessage", "MenuAppAbout", "MenuHelpAppHelp",
        "AboutTitle", "AboutCopyright", "SearchForUpdatesConnectionError", "SearchForUpdatesFilename",
        "AppInternalErrorServerError", "AppInternalErrorConnectionError", "NewsConnectionError",
        "AppErrorTrashFailed", "AppErrorTrashUsedFailed", "AppErrorDeleteFailed" };
    const QStringList plain = { "AppDefaultArchiveName", "AppErrorMessage", "AppErrorMissingParts",
        "AppErrorMissingPermissions", "AppExplanation", "AppFirstStartMessage",
        "AppFirstStartMessageExplanation", "AppWhereIsWd", "AppWhereIsWdExplanation0", "AppErrorFileChanged",
        "AppWhereIsWdExplanation1", "AppWhereIsWdExplanation2", "AppWhereIsWdExplanation3",
        "AppInternalErrorDefaultMessage", "AppInternalErrorExplanation", "ButtonCancel", "ButtonChoose",
        "ButtonCompress", "ButtonCut", "ButtonOK", "ButtonTarnwickSupport", "ButtonSend", "ButtonIgnore",
        "ButtonCopyBugReport", "CompressCompressMethod", "CompressCompressPassword", "CompressCompressZip",
        "CompressNotAvailable", "CompressSize", "CutCompressBeforeCutUp", "CutCompressPassword",
        "CutCompressZip", "CutNotAvailable", "CutPartCount", "CutPartSize", "CutPartSizeMb", "CutSize",
        "HelpNoHelpMessage", "HelpSupportUrl", "NewsUrl", "MainStatusPackZip", "MainStatusPreparing",
        "MainStatusUnpackZip", "MainOperationsCount1", "MainCancelQuitMessage", "MainCancelQuitExplanation",
        "ButtonQuit", "MainGlueFiles", "MainCutFile", "MainCompress", "MainGlueFilesFilter", "MainStopTip",
        "MenuWindowEnterFullScreenExit", "MenuWindowHideToolbarShow", "MenuAppPreferences", "MenuFile",
        "MenuFileCloseWindow", "MenuFileGlueFiles", "MenuFileCutFiles", "MenuFileCutFolder",
        "MenuFileCompressFiles", "MenuFileCompressFolder", "MenuFileQuit", "MenuEdit", "MenuEditCut",
        "MenuEditCopy", "MenuEditPaste", "MenuEditDelete", "MenuEditSelectAll", "MenuWindow",
        "MenuWindowMinimize", "MenuWindowZoom", "MenuWindowEnterFullScreen", "MenuWindowHideToolbar",
        "MenuWindowBringAllToFront", "MenuHelp", "MenuHelpSearchForUpdates", "PreferencesTitle",
        "PreferencesMovePartsToTrash", "PreferencesArchives", "PreferencesArchives0", "PreferencesArchives1",
        "PreferencesArchives2", "PreferencesArchives3", "PreferencesShowFilesAfter", "PreferencesAutoQuit",
        "PreferencesAutoQuitExplanation", "PreferencesUseSoundEffects", "PreferencesSearchForUpdates",
        "SearchForUpdatesApp", "SearchForUpdatesLanguage", "SearchForUpdatesNoNewVersion",
        "SearchForUpdatesServerError", "SearchForUpdatesNewVersion", "SearchForUpdatesUpdate",
        "SearchForUpdatesUpgrade", "SearchForUpdatesSearchAtStartup", "ButtonDownloadNow",
        "AppConnectionTimedOut", "AppConnectionAddressRefused", "AppConnectionReplyTooLarge",
        "AppErrorUnknownReason", "NewsTitle", "AppErrorNotRegularFile", "AppErrorPartChanged",
        "AppErrorSourceChanged", "AppErrorTaskFilesTrashed", "AppErrorTaskFilesDeleted", "AppReasonNoSpace",
        "AppReasonQuota", "AppReasonFileTooLarge", "AppReasonNoPermission", "AppReasonReadOnly",
        "AppReasonNotFound", "AppReasonNameTooLong", "AppReasonInputOutput", "AppReasonIsFolder",
        "AppReasonNotFolder", "AppReasonExists", "AppReasonLinkLoop", "AppReasonTooManyFiles",
        "AppReasonArchiveWrite", "AppReasonArchiveRead" };
    // Keys that get several values, with the markers each must have.
    const QList<QPair<const char*, const char*>> withValues = { { "AppErrorTaskFailed", "1,2" },
        { "AppErrorTaskDiskFull", "1,2,3" }, { "AppErrorNotEnoughSpace", "1,2,3" } };
    // Each key given one value must use marker 1 and no other.
    for (const QString& key : withValue) {
        EXPECT_TRUE(en.contains(key)) << key.toStdString();
        EXPECT_EQ(markersOf(en.value(key)).join(QLatin1Char(',')).toStdString(), "1") << key.toStdString();
    }
    // Keys given no values must hold no markers at all.
    for (const QString& key : plain) {
        EXPECT_TRUE(en.contains(key)) << key.toStdString();
        EXPECT_TRUE(markersOf(en.value(key)).isEmpty()) << key.toStdString();
    }
    // Keys given several values must use exactly the listed markers; for example,
    // AppErrorTaskDiskFull needs 1, 2 and 3.
    for (const auto& [key, markers] : withValues) {
        EXPECT_TRUE(en.contains(QLatin1String(key))) << key;
        EXPECT_EQ(markersOf(en.value(QLatin1String(key))).join(QLatin1Char(',')).toStdString(), markers)
            << key;
    }
    // Checked in the English file only; the translations' values for these keys are not tested
    // here.
    for (const char* url : { "HelpSupportUrl", "NewsUrl" })
        EXPECT_TRUE(en.value(QLatin1String(url)).startsWith(QLatin1String("https://"))) << url;
}
