#pragma once
// Puts a tiny language of the test's own in place of whatever is loaded, and restores it afterwards.
#include "core/Multilingual.h"

struct LanguageGuard {
    QStringList names = Multilingual::StringName;
    QStringList values = Multilingual::StringValue;
    LanguageGuard(const QStringList& n, const QStringList& v)
    {
        Multilingual::StringName = n;
        Multilingual::StringValue = v;
    }
    ~LanguageGuard()
    {
        Multilingual::StringName = names;
        Multilingual::StringValue = values;
    }
};

// The folder of a language the program ships, named as in the source tree ("01 en", "02 de").
inline QString shippedLanguageFolder(const char* folder)
{
    return QStringLiteral(KAVELIN_SOURCE_DIR "/resources/Multilingual/") + QLatin1String(folder);
}

// Loads the texts of a language the program ships in place of whatever is loaded.
inline void loadShippedLanguage(const char* folder)
{
    Multilingual::LoadLanguageFile(
        platform::Item(shippedLanguageFolder(folder) + QStringLiteral("/strings.txt")));
}

// Loads the program's own English texts (what most tests compare with).
inline void useEnglishTexts()
{
    loadShippedLanguage("01 en");
}
