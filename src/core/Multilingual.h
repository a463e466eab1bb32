#pragma once
// Every user-visible text comes from the language file of the user's language, looked up by key.
#include "platform/Item.h"
#include <QStringList>

namespace Multilingual {

extern QStringList StringName;
extern QStringList StringValue;
extern platform::Item LanguageFolder;

// The language folder ("NN code") for the language (empty: the system's ui languages) among the
// folders of the multilingual folder (empty: the application's own); "01 en" when nothing matches.
QString SystemLanguage(const QString& language = {}, const platform::Item& multilingualFolder = {});
// Loads the language (falling back to "01 en") from the multilingual folder (null: the application's
// own), with Qt's own texts in that language; false when not even "01 en" is there (the caller tells the
// user with MissingLanguageMessage and quits).
bool Initialize(const platform::Item& folder, const QString& language);
// The fixed text, in English, for a program that found no language to load in folder (null: the
// application's own multilingual folder).
QString MissingLanguageMessage(const platform::Item& folder = {});
void LoadLanguageFile(const platform::Item& file);
QString GetString(const QString& key, const QString& v1 = {}, const QString& v2 = {}, const QString& v3 = {},
    const QString& v4 = {});
// The same for a key written in the code.
inline QString Text(const char* key, const QString& v1 = {}, const QString& v2 = {}, const QString& v3 = {},
    const QString& v4 = {})
{
    return GetString(QLatin1String(key), v1, v2, v3, v4);
}

} // namespace Multilingual
