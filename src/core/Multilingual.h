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
// Loads the language; false after the fixed message when not even "01 en" is there (caller quits).
bool Initialize(const platform::Item& folder, const QString& language);
void LoadLanguageFile(const platform::Item& file);
void LocalizeMenu(); // sets the 25 menu texts of App().MenuBar, found by objectName
QString GetString(const QString& key, const QString& v1 = {}, const QString& v2 = {}, const QString& v3 = {},
    const QString& v4 = {});
// The same for a key written in the code.
inline QString Text(const char* key, const QString& v1 = {}, const QString& v2 = {}, const QString& v3 = {},
    const QString& v4 = {})
{
    return GetString(QLatin1String(key), v1, v2, v3, v4);
}

} // namespace Multilingual
