#pragma once
// The user's settings, loaded at start and saved at quit, in one binary file of typed fields.
#include "core/Archives.h"
#include <QString>
#include <QStringList>

namespace core {

class Preferences {
public:
    Preferences(); // defaults; File = $XDG_CONFIG_HOME/<AppName> Preferences
    explicit Preferences(const QString& file); // the same with another file (tests)

    // Reads the file; a missing, foreign or damaged file, or reset, leaves the defaults.
    void load(bool reset = false);
    bool save(); // true when the file was written whole

    static QString currentVersionLine();
    // The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
    static QString configFolder();
    // "1 January of year 0, 00:00:00" of local wall-clock time, as seconds from 1970-01-01 00:00:00.
    static constexpr double DefaultNewsDate = -62167219200.0;

    QString preferencesVersion;
    bool movePartsToTrash = true;
    core::ArchivesPreference archives = core::ArchivesPreference::UnpackZipOpenOthers;
    bool showFilesAfter = true;
    bool autoQuit = true;
    QString language;
    bool searchForUpdates = true;
    double lastNewsDate = DefaultNewsDate;
    qint64 applicationStartCount = 1;
    bool reserved1 = false;
    bool reserved2 = false;
    qint64 reserved3 = 0;
    bool soundEffects = true;
    QStringList reservedList;
    qint64 windowMenuWindowWidth = 0;
    qint64 windowMenuWindowHeight = 0;

    QString preferencesFile() const { return m_file; }

private:
    QString m_file;
};

} // namespace core
