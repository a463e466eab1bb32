#pragma once
// The preferences window: six preferences, each stored the moment the user changes it. There is nothing
// to confirm; the preferences file is written when the program quits.
#include "ui/ListedWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
namespace core {
class Preferences;
}

namespace ui {

class PreferencesWindow : public ListedWindow {
    Q_OBJECT
public:
    PreferencesWindow();

    QCheckBox* movePartsToTrashCheck() const { return m_movePartsToTrashCheck; }
    QLabel* archivesLabel() const { return m_archivesLabel; }
    QComboBox* archivesCombo() const { return m_archivesCombo; }
    QCheckBox* showFilesAfterCheck() const { return m_showFilesAfterCheck; }
    QCheckBox* autoQuitCheck() const { return m_autoQuitCheck; }
    QLabel* autoQuitNote() const { return m_autoQuitNote; }
    QCheckBox* soundEffectsCheck() const { return m_soundEffectsCheck; }
    QCheckBox* searchForUpdatesCheck() const { return m_searchForUpdatesCheck; }

protected:
    void onOpen() override;
    bool onDontRememberSize() override { return true; }

private:
    QCheckBox* checkBox(const char* name, int top, const char* key, bool core::Preferences::*field);
    QCheckBox* m_movePartsToTrashCheck = nullptr;
    QLabel* m_archivesLabel = nullptr;
    QComboBox* m_archivesCombo = nullptr;
    QCheckBox* m_showFilesAfterCheck = nullptr;
    QCheckBox* m_autoQuitCheck = nullptr;
    QLabel* m_autoQuitNote = nullptr;
    QCheckBox* m_soundEffectsCheck = nullptr;
    QCheckBox* m_searchForUpdatesCheck = nullptr;
};

// The open preferences window, or a new one when none is open.
PreferencesWindow& preferencesWindow();
bool preferencesWindowExists();

} // namespace ui
