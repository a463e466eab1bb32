#include "ui/winPreferences.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "ui/MainMenu.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

namespace {

QPointer<winPreferences> g_preferences;
using Multilingual::Text;

// Every control is 20 high; the check boxes, the note and the pop-up end 20 from the right edge.
constexpr int ControlHeight = 20;

} // namespace

winPreferences& PreferencesWindow()
{
    if (!g_preferences) g_preferences = new winPreferences();
    return *g_preferences;
}

bool PreferencesWindowExists()
{
    return !g_preferences.isNull();
}

QCheckBox* winPreferences::checkBox(const char* name, int top, const char* key, bool claPreferences::*field)
{
    auto* box = new QCheckBox(centralWidget());
    box->setObjectName(QLatin1String(name));
    box->setGeometry(20, top, 560, ControlHeight);
    box->setText(platform::literalText(Text(key)));
    // Stored at once; loading a value stores the value just loaded, which changes nothing.
    connect(box, &QCheckBox::toggled, this, [field](bool on) {
        if (auto* prefs = App().preferences()) prefs->*field = on;
    });
    return box;
}

winPreferences::winPreferences()
{
    setObjectName(QStringLiteral("winPreferences"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A document window with a close button only; its size never changes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("preferencesContent"));
    setCentralWidget(content);
    setFixedSize(600, 235);

    // Created in this order; the focus follows it (the labels take none).
    m_movePartsToTrashCheck = checkBox(
        "cheMovePartsToTrash", 14, "PreferencesMovePartsToTrash", &claPreferences::MovePartsToTrash);
    m_showFilesAfterCheck
        = checkBox("cheShowFilesAfter", 78, "PreferencesShowFilesAfter", &claPreferences::ShowFilesAfter);
    m_autoQuitCheck = checkBox("cheAutoQuit", 110, "PreferencesAutoQuit", &claPreferences::AutoQuit);

    // The note under the auto-quit box, in the small font and further in.
    m_autoQuitNote = new QLabel(Text("PreferencesAutoQuitExplanation"), content);
    m_autoQuitNote->setObjectName(QStringLiteral("StaticText1"));
    m_autoQuitNote->setGeometry(39, 131, 541, ControlHeight);
    m_autoQuitNote->setFont(platform::smallSystemFont());

    m_searchForUpdatesCheck = checkBox(
        "cheSearchForUpdates", 195, "PreferencesSearchForUpdates", &claPreferences::SearchForUpdates);

    m_archivesLabel = new QLabel(Text("PreferencesArchives"), content);
    m_archivesLabel->setObjectName(QStringLiteral("Label1"));
    m_archivesLabel->setGeometry(20, 46, 249, ControlHeight);

    m_archivesCombo = new QComboBox(content);
    m_archivesCombo->setObjectName(QStringLiteral("popArchive"));
    m_archivesCombo->setGeometry(274, 46, 306, ControlHeight);
    for (const char* key :
        { "PreferencesArchives0", "PreferencesArchives1", "PreferencesArchives2", "PreferencesArchives3" })
        m_archivesCombo->addItem(Text(key));
    // Adding the first row selects it; the stored value decides the selection when the window opens.
    m_archivesCombo->setCurrentIndex(-1);
    connect(m_archivesCombo, &QComboBox::currentIndexChanged, this, [](int row) {
        // A value outside the rows (a damaged file) shows no row and stays until the user picks one.
        if (row < 0) return;
        if (auto* prefs = App().preferences()) prefs->Archives = static_cast<core::ArchivesPreference>(row);
    });

    m_soundEffectsCheck
        = checkBox("cheSoundEffects", 163, "PreferencesUseSoundEffects", &claPreferences::SoundEffects);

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
    platform::assignAccessKeys(this);

    if (auto* menu = MainMenu::Installed()) menu->AddCloseWindowHandler(this);
}

void winPreferences::Event_Open()
{
    setWindowTitle(Text("PreferencesTitle"));
    const claPreferences* values = App().preferences();
    if (!values) return;
    // Each control stores the value it is set to, which is the value just read.
    m_searchForUpdatesCheck->setChecked(values->SearchForUpdates);
    m_autoQuitCheck->setChecked(values->AutoQuit);
    const auto archives = static_cast<qint64>(values->Archives);
    m_archivesCombo->setCurrentIndex(
        archives >= 0 && archives < m_archivesCombo->count() ? int(archives) : -1);
    m_movePartsToTrashCheck->setChecked(values->MovePartsToTrash);
    m_showFilesAfterCheck->setChecked(values->ShowFilesAfter);
    m_soundEffectsCheck->setChecked(values->SoundEffects);
}
