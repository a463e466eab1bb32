#pragma once
// Every user-visible text comes from the language file of the user's language, looked up by key.
#include "platform/Item.h"
#include <QStringList>

namespace core {

// The texts are loaded on the main thread: once at start-up, or by a test before it starts any worker.
// Workers only look texts up. A load swaps the whole language at once, so a lookup never sees half of
// one, but a worker running across a load may answer in either language: tests that put texts of their
// own in place do it before their tasks start.
namespace multilingual {

// One language's texts: each key with its text in the file's order (the first definition of a key
// wins), and the language folder they came from (null when they came from elsewhere).
struct Texts {
    QStringList names;
    QStringList values;
    platform::Item folder;
};

// The language loaded last.
Texts loadedTexts();
// Puts texts in place of the loaded ones (a test's own language, or the one it saved).
void loadTexts(const Texts& texts);
// The folder of the language loaded last; its release notes sit there.
platform::Item languageFolder();

// The language folder ("NN code") for the language (empty: the system's ui languages) among the
// folders of the multilingual folder (empty: the application's own); "01 en" when nothing matches.
QString systemLanguage(const QString& language = {}, const platform::Item& multilingualFolder = {});
// Loads the language (falling back to "01 en") from the multilingual folder (null: the application's
// own), with Qt's own texts in that language; false when not even "01 en" is there (the caller tells the
// user with missingLanguageMessage and quits).
bool initialize(const platform::Item& folder, const QString& language);
// The fixed text, in English, for a program that found no language to load in folder (null: the
// application's own multilingual folder).
QString missingLanguageMessage(const platform::Item& folder = {});
// Loads the texts of one strings file (null or unreadable: no texts), keeping the language folder.
void loadLanguageFile(const platform::Item& file);
QString getString(const QString& key, const QString& v1 = {}, const QString& v2 = {}, const QString& v3 = {},
    const QString& v4 = {});
// The same for a key written in the code.
inline QString languageText(const char* key, const QString& v1 = {}, const QString& v2 = {},
    const QString& v3 = {}, const QString& v4 = {})
{
    return getString(QLatin1String(key), v1, v2, v3, v4);
}

} // namespace multilingual

} // namespace core
