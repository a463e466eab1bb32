#pragma once
// The language texts a test works with. Every test that puts texts of its own in place does it through
// these, on the main thread, before it starts any worker that looks them up.
#include "core/Multilingual.h"

// Puts a tiny language of the test's own in place of whatever is loaded (or only keeps what is loaded),
// and restores what was loaded, folder included, when it goes.
struct LanguageGuard {
    core::multilingual::Texts saved = core::multilingual::loadedTexts();
    LanguageGuard() = default;
    LanguageGuard(const QStringList& names, const QStringList& values)
    {
        core::multilingual::loadTexts({ names, values, saved.folder });
    }
    ~LanguageGuard() { core::multilingual::loadTexts(saved); }
};

// Changes the text of key (its first definition) in the loaded language; false when it has no such key.
inline bool setLoadedText(const QString& key, const QString& text)
{
    core::multilingual::Texts texts = core::multilingual::loadedTexts();
    const qsizetype i = texts.names.indexOf(key);
    if (i < 0 || i >= texts.values.size()) return false;
    texts.values[i] = text;
    core::multilingual::loadTexts(texts);
    return true;
}

// Keeps the loaded texts and names folder as the language folder they came from.
inline void setLanguageFolder(const platform::Item& folder)
{
    core::multilingual::Texts texts = core::multilingual::loadedTexts();
    texts.folder = folder;
    core::multilingual::loadTexts(texts);
}

// The folder of a language the program ships, named as in the source tree ("01 en", "02 de").
inline QString shippedLanguageFolder(const char* folder)
{
    return QStringLiteral(KAVELIN_SOURCE_DIR "/resources/Multilingual/") + QLatin1String(folder);
}

// Loads the texts of a language the program ships in place of whatever is loaded.
inline void loadShippedLanguage(const char* folder)
{
    core::multilingual::loadLanguageFile(
        platform::Item(shippedLanguageFolder(folder) + QStringLiteral("/strings.txt")));
}

// Loads the program's own English texts (what most tests compare with).
inline void useEnglishTexts()
{
    loadShippedLanguage("01 en");
}
