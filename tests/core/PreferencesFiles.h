#pragma once
// Preferences files written field by field for the tests of the preferences and of the start-up's load.
#include "TestEnv.h"
#include "core/Preferences.h"
#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

namespace prefsfiles {

using testsupport::freshFolder;
using testsupport::readFile;
using testsupport::writeFile;

// Builds a preferences file field by field, independently of the program's writer, so a test can state
// what lies on disk.
class FileBuilder {
public:
    FileBuilder& text(const QByteArray& utf8)
    {
        m_bytes.append(static_cast<char>(utf8.size()));
        m_bytes.append(utf8);
        return *this;
    }
    FileBuilder& byte(quint8 b)
    {
        m_bytes.append(static_cast<char>(b));
        return *this;
    }
    FileBuilder& int32(qint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_bytes.append(b, 4);
        return *this;
    }
    FileBuilder& float64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        char b[8];
        qToLittleEndian(bits, b);
        m_bytes.append(b, 8);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A file of the current version whose every field differs from its default.
inline QByteArray customFile()
{
    return FileBuilder()
        .text("Kavelin Preferences Version 3.1")
        .int32(41) // start count
        .text("02 de") // language
        .byte(0) // auto quit
        .int32(3) // archives
        .byte(0) // move parts to trash
        .byte(0) // show files after
        .byte(0) // search for updates
        .float64(1700000000.5) // last news date
        .byte(1)
        .byte(2) // reserved booleans: anything but 0 is true
        .int32(-7)
        .byte(0) // sound effects
        .int32(1) // reserved list: two entries
        .text("first")
        .text("zweite Ä")
        .int32(800)
        .int32(600)
        .bytes();
}

inline void expectDefaults(const core::Preferences& p, const char* context)
{
    SCOPED_TRACE(context);
    EXPECT_EQ(p.preferencesVersion, QStringLiteral("Kavelin Preferences Version 3.1"));
    EXPECT_EQ(p.applicationStartCount, 1);
    EXPECT_EQ(p.language, QString());
    EXPECT_TRUE(p.autoQuit);
    EXPECT_EQ(static_cast<qint64>(p.archives), 2);
    EXPECT_TRUE(p.movePartsToTrash);
    EXPECT_TRUE(p.showFilesAfter);
    EXPECT_TRUE(p.searchForUpdates);
    EXPECT_EQ(p.lastNewsDate, -62167219200.0);
    EXPECT_FALSE(p.reserved1);
    EXPECT_FALSE(p.reserved2);
    EXPECT_EQ(p.reserved3, 0);
    EXPECT_TRUE(p.soundEffects);
    EXPECT_TRUE(p.reservedList.isEmpty());
    EXPECT_EQ(p.windowMenuWindowWidth, 0);
    EXPECT_EQ(p.windowMenuWindowHeight, 0);
}

inline QString prefsPath()
{
    return freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Kavelin Preferences");
}

} // namespace prefsfiles
