#pragma once
// The user's settings, loaded at start and saved at quit, in one binary file of typed fields.
#include "core/Archives.h"
#include <QString>
#include <QStringList>

class claPreferences {
public:
    claPreferences(); // defaults; File = $XDG_CONFIG_HOME/<AppName> Preferences
    explicit claPreferences(const QString& file); // the same with another file (tests)

    // Reads the file; a missing, foreign or damaged file, or reset, leaves the defaults.
    void Load(bool reset = false);
    bool Save(); // true when the file was written whole

    static QString CurrentVersionLine();
    // The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
    static QString ConfigFolder();
    // "1 January of year 0, 00:00:00" of local wall-clock time, as seconds from 1970-01-01 00:00:00.
    static constexpr double DefaultNewsDate = -62167219200.0;

    QString PreferencesVersion;
    bool MovePartsToTrash = true;
    core::ArchivesPreference Archives = core::ArchivesPreference::UnpackZipOpenOthers;
    bool ShowFilesAfter = true;
    bool AutoQuit = true;
    QString Language;
    bool SearchForUpdates = true;
    double LastNewsDate = DefaultNewsDate;
    qint64 ApplicationStartCount = 1;
    bool Reserved1 = false;
    bool Reserved2 = false;
    qint64 Reserved3 = 0;
    bool SoundEffects = true;
    QStringList ReservedList;
    qint64 WindowMenuWindowWidth = 0;
    qint64 WindowMenuWindowHeight = 0;

    QString File() const { return m_file; }

private:
    QString m_file;
};
