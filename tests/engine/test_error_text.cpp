#include "LanguageGuard.h"
#include "engine/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using platform::ErrorKind;
using platform::makeError;
using platform::systemError;

namespace {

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
    EXPECT_EQ(errorText(systemError(ENOSPC)), QStringLiteral("disk full"));
    EXPECT_EQ(errorText(systemError(EXDEV)), QStringLiteral("elsewhere"));
    // The rest in the system's own words.
    EXPECT_EQ(errorText(systemError(EBUSY)), QString::fromLocal8Bit(std::strerror(EBUSY)));
    // A failure about another item than the caller's names it.
    EXPECT_EQ(errorText(systemError(ENOSPC, QStringLiteral("/data/Trash/info"))),
        QStringLiteral("/data/Trash/info: disk full"));
}

TEST(ErrorText, KindsWithTextsOfTheirOwnUseThem)
{
    const LanguageGuard guard = texts();
    EXPECT_EQ(errorText(makeError(ErrorKind::NotRegularFile)), QStringLiteral("no file"));
    EXPECT_EQ(errorText(makeError(ErrorKind::ZipNotArchive, QStringLiteral("too short"))),
        QStringLiteral("no archive"));
    EXPECT_EQ(errorText(makeError(ErrorKind::ZipSourceChanged, QStringLiteral("the file grew"))),
        QStringLiteral("changed"));
    platform::Error readOnly = systemError(EROFS, QStringLiteral("/media/stick/films"));
    readOnly.kind = ErrorKind::ReadOnlyFolder;
    EXPECT_EQ(errorText(readOnly), QStringLiteral("read-only: /media/stick/films"));
}

TEST(ErrorText, OtherZipFailuresKeepTheZipFacilitysWords)
{
    const LanguageGuard guard = texts();
    for (ErrorKind kind : { ErrorKind::ZipDamaged, ErrorKind::ZipUnsupported, ErrorKind::ZipPassword,
             ErrorKind::ZipLimit, ErrorKind::ZipLibrary })
        EXPECT_EQ(errorText(makeError(kind, QStringLiteral("the words"))), QStringLiteral("the words"));
    EXPECT_TRUE(errorText(platform::Error()).isEmpty());
}
