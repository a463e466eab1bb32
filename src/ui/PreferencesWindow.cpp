#include "ui/PreferencesWindow.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "ui/MainMenu.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

namespace ui {

namespace {

QPointer<PreferencesWindow> g_preferences;
using core::multilingual::languageText;

// Every control is 20 high; the check boxes, the note and the pop-up end 20 from the right edge.
constexpr int ControlHeight = 20;

} // namespace

PreferencesWindow& preferencesWindow()
{
    if (!g_preferences) g_preferences = new PreferencesWindow();
    return *g_preferences;
}

bool preferencesWindowExists()
{
    return !g_preferences.isNull();
}

QCheckBox* PreferencesWindow::checkBox(
    const char* name, int top, const char* key, bool core::Preferences::*field)
{
    auto* box = new QCheckBox(centralWidget());
    box->setObjectName(QLatin1String(name));
    box->setGeometry(20, top, 560, ControlHeight);
    box->setText(desktop::literalText(languageText(key)));
    // Stored at once; loading a value stores the value just loaded, which changes nothing.
    connect(box, &QCheckBox::toggled, this, [field](bool on) {
        if (auto* prefs = app::kavelinApp().preferences()) prefs->*field = on;
    });
    return box;
}

PreferencesWindow::PreferencesWindow()
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A document window with a close button only; its size never changes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("preferencesContent"));
    setCentralWidget(content);
    setFixedSize(600, 235);

    // Created in this order; the focus follows it (the labels take none).
    m_movePartsToTrashCheck = checkBox(
        "movePartsToTrashCheck", 14, "PreferencesMovePartsToTrash", &core::Preferences::movePartsToTrash);
    m_showFilesAfterCheck = checkBox(
        "showFilesAfterCheck", 78, "PreferencesShowFilesAfter", &core::Preferences::showFilesAfter);
    m_autoQuitCheck = checkBox("autoQuitCheck", 110, "PreferencesAutoQuit", &core::Preferences::autoQuit);

    // The note under the auto-quit box, in the small font and further in.
    m_autoQuitNote = new QLabel(languageText("PreferencesAutoQuitExplanation"), content);
    m_autoQuitNote->setObjectName(QStringLiteral("autoQuitNote"));
    m_autoQuitNote->setGeometry(39, 131, 541, ControlHeight);
    m_autoQuitNote->setFont(desktop::smallSystemFont());

    m_searchForUpdatesCheck = checkBox(
        "searchForUpdatesCheck", 195, "PreferencesSearchForUpdates", &core::Preferences::searchForUpdates);

    m_archivesLabel = new QLabel(languageText("PreferencesArchives"), content);
    m_archivesLabel->setObjectName(QStringLiteral("archivesLabel"));
    m_archivesLabel->setGeometry(20, 46, 249, ControlHeight);

    m_archivesCombo = new QComboBox(content);
    m_archivesCombo->setObjectName(QStringLiteral("archivesCombo"));
    m_archivesCombo->setGeometry(274, 46, 306, ControlHeight);
    for (const char* key :
        { "PreferencesArchives0", "PreferencesArchives1", "PreferencesArchives2", "PreferencesArchives3" })
        m_archivesCombo->addItem(languageText(key));
    // Adding the first row selects it; the stored value decides the selection when the window opens.
    m_archivesCombo->setCurrentIndex(-1);
    connect(m_archivesCombo, &QComboBox::currentIndexChanged, this, [](int row) {
        // A value outside the rows (a damaged file) shows no row and stays until the user picks one.
        if (row < 0) return;
        if (auto* prefs = app::kavelinApp().preferences())
            prefs->archives = static_cast<core::ArchivesPreference>(row);
    });

    m_soundEffectsCheck
        = checkBox("soundEffectsCheck", 163, "PreferencesUseSoundEffects", &core::Preferences::soundEffects);

    for (QLabel* label : { m_autoQuitNote, m_archivesLabel }) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    setTabOrder(m_movePartsToTrashCheck, m_showFilesAfterCheck);
    setTabOrder(m_showFilesAfterCheck, m_autoQuitCheck);
    setTabOrder(m_autoQuitCheck, m_searchForUpdatesCheck);
    setTabOrder(m_searchForUpdatesCheck, m_archivesCombo);
    setTabOrder(m_archivesCombo, m_soundEffectsCheck);
    desktop::assignAccessKeys(this);

    if (auto* menu = MainMenu::installed()) menu->addCloseWindowHandler(this);
}

void PreferencesWindow::onOpen()
{
    setWindowTitle(languageText("PreferencesTitle"));
    const core::Preferences* values = app::kavelinApp().preferences();
    if (!values) return;
    // Each control stores the value it is set to, which is the value just read.
    m_searchForUpdatesCheck->setChecked(values->searchForUpdates);
    m_autoQuitCheck->setChecked(values->autoQuit);
    const auto archives = static_cast<qint64>(values->archives);
    m_archivesCombo->setCurrentIndex(
        archives >= 0 && archives < m_archivesCombo->count() ? int(archives) : -1);
    m_movePartsToTrashCheck->setChecked(values->movePartsToTrash);
    m_showFilesAfterCheck->setChecked(values->showFilesAfter);
    m_soundEffectsCheck->setChecked(values->soundEffects);
}

} // namespace ui
