#pragma once
// The preferences window: six preferences, each stored the moment the user changes it. There is nothing
// to confirm; the preferences file is written when the program quits.
#include "ui/claWindowMenuWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class claPreferences;

class winPreferences : public claWindowMenuWindow {
    Q_OBJECT
public:
    winPreferences();

    QCheckBox* cheMovePartsToTrash() const { return m_cheMovePartsToTrash; }
    QLabel* archivesLabel() const { return m_archivesLabel; }
    QComboBox* popArchive() const { return m_popArchive; }
    QCheckBox* cheShowFilesAfter() const { return m_cheShowFilesAfter; }
    QCheckBox* cheAutoQuit() const { return m_cheAutoQuit; }
    QLabel* autoQuitNote() const { return m_autoQuitNote; }
    QCheckBox* cheSoundEffects() const { return m_cheSoundEffects; }
    QCheckBox* cheSearchForUpdates() const { return m_cheSearchForUpdates; }

protected:
    void Event_Open() override;
    bool Event_DontRememberSize() override { return true; }

private:
    QCheckBox* checkBox(const char* name, int top, const char* key, bool claPreferences::*field);
    QCheckBox* m_cheMovePartsToTrash = nullptr;
    QLabel* m_archivesLabel = nullptr;
    QComboBox* m_popArchive = nullptr;
    QCheckBox* m_cheShowFilesAfter = nullptr;
    QCheckBox* m_cheAutoQuit = nullptr;
    QLabel* m_autoQuitNote = nullptr;
    QCheckBox* m_cheSoundEffects = nullptr;
    QCheckBox* m_cheSearchForUpdates = nullptr;
};

// The open preferences window, or a new one when none is open.
winPreferences& PreferencesWindow();
bool PreferencesWindowExists();
