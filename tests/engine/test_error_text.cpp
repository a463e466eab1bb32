/*
 * Checks how engine::errorText turns a platform::Error into the words a user sees. LanguageGuard
 * installs a small table of texts, so some system error numbers and some error kinds get the
 * table's words. Other system errors fall back to the system's own strerror text, and zip kinds
 * without a text of their own keep the detail given to makeError. Each test builds the guard first
 * and holds it in a local for all of its checks.
 */
#include "LanguageGuard.h"
#include "engine/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using platform::ErrorKind;
using platform::makeError;
using platform::systemError;

namespace {

// Each key takes the text at the same position in the second list. For example, the no-space
// reason gives "disk full", and the read-only folder text carries a placeholder that the path of
// the error fills.
LanguageGuard texts()
{
    return LanguageGuard { { QStringLiteral("AppReasonNoSpace"), QStringLiteral("AppErrorNotRegularFile"),
                               QStringLiteral("AppErrorNotZipArchive"), QStringLiteral("AppErrorFileChanged"),
                               QStringLiteral("AppReasonFolderReadOnly"),
                               QStringLiteral("AppReasonOtherFileSystem") },
        { QStringLiteral("disk full"), QStringLiteral("no file"), QStringLiteral("no archive"),
            QStringLiteral("changed"), QStringLiteral("read-only: <!%PLACEHOLDER#1%!>"),
            QStringLiteral("elsewhere") } };
}

} // namespace

TEST(ErrorText, SystemErrorsAreToldInTheUsersLanguageWhereTheLanguageFileHasThem)
{
    const LanguageGuard guard = texts();
    EXPECT_EQ(engine::errorText(platform::systemError(ENOSPC)), QStringLiteral("disk full"));
    // EXDEV is answered by the other-file-system reason, not by the system's text.
    EXPECT_EQ(engine::errorText(platform::systemError(EXDEV)), QStringLiteral("elsewhere"));
    // The rest in the system's own words.
    EXPECT_EQ(engine::errorText(platform::systemError(EBUSY)), QString::fromLocal8Bit(std::strerror(EBUSY)));
    // A failure about another item than the caller's names it.
    EXPECT_EQ(engine::errorText(platform::systemError(ENOSPC, QStringLiteral("/data/Trash/info"))),
        QStringLiteral("/data/Trash/info: disk full"));
}

TEST(ErrorText, KindsWithTextsOfTheirOwnUseThem)
{
    const LanguageGuard guard = texts();
    EXPECT_EQ(engine::errorText(platform::makeError(platform::ErrorKind::NotRegularFile)),
        QStringLiteral("no file"));
    EXPECT_EQ(engine::errorText(
                  platform::makeError(platform::ErrorKind::ZipNotArchive, QStringLiteral("too short"))),
        QStringLiteral("no archive"));
    EXPECT_EQ(engine::errorText(platform::makeError(
                  platform::ErrorKind::ZipSourceChanged, QStringLiteral("the file grew"))),
        QStringLiteral("changed"));
    platform::Error readOnly = platform::systemError(EROFS, QStringLiteral("/media/stick/films"));
    // The kind is replaced after systemError, so the error keeps its path while errorText picks
    // the read-only folder text. The path then fills the placeholder instead of being put in front
    // as in the ENOSPC case.
    readOnly.kind = platform::ErrorKind::ReadOnlyFolder;
    EXPECT_EQ(engine::errorText(readOnly), QStringLiteral("read-only: /media/stick/films"));
}

TEST(ErrorText, OtherZipFailuresKeepTheZipFacilitysWords)
{
    const LanguageGuard guard = texts();
    for (platform::ErrorKind kind : { platform::ErrorKind::ZipDamaged, platform::ErrorKind::ZipUnsupported,
             platform::ErrorKind::ZipPassword, platform::ErrorKind::ZipLimit,
             platform::ErrorKind::ZipLibrary })
        EXPECT_EQ(engine::errorText(platform::makeError(kind, QStringLiteral("the words"))),
            QStringLiteral("the words"));
    // A default-constructed Error gives an empty text, not any fallback words.
    EXPECT_TRUE(engine::errorText(platform::Error()).isEmpty());
}
