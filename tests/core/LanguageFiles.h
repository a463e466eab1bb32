#pragma once
// Language files written by the tests of the language loader and of the windows' texts.
#include "TestEnv.h"
#include "core/Multilingual.h"
#include "platform/Item.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace languagefiles {

inline constexpr const char* M1 = "<!%PLACEHOLDER#1%!>";
inline constexpr const char* M2 = "<!%PLACEHOLDER#2%!>";
inline constexpr const char* M3 = "<!%PLACEHOLDER#3%!>";
inline constexpr const char* M4 = "<!%PLACEHOLDER#4%!>";

inline QString s(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Loads a language file of the given content.
inline void loadText(const QByteArray& content)
{
    const QString path = testsupport::writeFile(
        testsupport::freshFolder(QStringLiteral("lang")) + QStringLiteral("/strings.txt"), content);
    core::multilingual::loadLanguageFile(platform::Item(path));
}

// A multilingual folder with the given language folders, each with a strings.txt of one key.
inline QString languageTree(const QStringList& folders)
{
    const QString root = testsupport::freshFolder(QStringLiteral("Multilingual"));
    for (const QString& f : folders)
        testsupport::writeFile(
            root + QLatin1Char('/') + f + QStringLiteral("/strings.txt"), "Lang: " + f.toUtf8() + "\n");
    return root;
}

// Other tests must not inherit a language file of ours.
class Multilingual_ : public ::testing::Test {
protected:
    void TearDown() override { core::multilingual::loadTexts({}); }
};

} // namespace languagefiles
