#pragma once
// Puts a tiny language of the test's own in place of whatever is loaded, and restores it afterwards.
#include "Multilingual.h"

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

// Loads the program's own English texts (what most tests compare with).
inline void useEnglishTexts()
{
    Multilingual::LoadLanguageFile(
        platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources/Multilingual/01 en/strings.txt")));
}
