#include "ui/AboutWindow.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include "desktop/Windows.h"
#include "ui/LinkLabel.h"
#include "ui/MainMenu.h"
#include "ui/ToolBar.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace ui {

namespace {

QPointer<AboutWindow> g_about;
// Set from the first show until the window closes or goes.
bool g_aboutOpen = false;
using core::multilingual::languageText;

// Draws the program's icon at its own size from the top left corner, cut off at the canvas's edges.
class IconCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, app::picAppIcon());
    }
};

QLabel* label(QWidget* parent, const char* name, const QRect& geometry, Qt::Alignment alignment, bool wrap)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(alignment | Qt::AlignTop);
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

} // namespace

AboutWindow& aboutWindow()
{
    if (!g_about) {
        g_about = new AboutWindow();
        g_about->show();
    }
    return *g_about;
}

bool aboutWindowExists()
{
    return !g_about.isNull();
}

bool aboutWindowOpen()
{
    return g_aboutOpen;
}

AboutWindow::AboutWindow()
{
    setAttribute(Qt::WA_DeleteOnClose);
    // A modeless dialog whose title bar has a close button and nothing else.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(349, 321);

    // The icon's area is the size of the icon (128), centred in the window.
    m_appIconView = new IconCanvas(this);
    m_appIconView->setObjectName(QStringLiteral("appIcon"));
    m_appIconView->setGeometry((width() - 128) / 2, 14, 128, 128);

    m_nameLabel = label(this, "nameLabel", QRect(20, 143, 309, 20), Qt::AlignHCenter, false);
    QFont bold = font();
    bold.setBold(true);
    m_nameLabel->setFont(bold);

    const QFont small = desktop::smallSystemFont();
    m_explanationLabel = label(this, "explanationLabel", QRect(20, 188, 309, 34), Qt::AlignHCenter, true);
    m_explanationLabel->setFont(small);
    m_copyrightLabel = label(this, "copyrightLabel", QRect(20, 234, 309, 47), Qt::AlignLeft, true);
    m_copyrightLabel->setFont(small);

    // The maker's web site, shown and opened as it stands.
    m_makerSiteLink = new LinkLabel(this);
    m_makerSiteLink->setObjectName(QStringLiteral("makerSiteLink"));
    m_makerSiteLink->setGeometry(20, 287, 309, 14);
    m_makerSiteLink->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont link = small;
    link.setUnderline(true);
    m_makerSiteLink->setFont(link);
    m_makerSiteLink->setText(ToolBar::makerSiteUrl());

    addMenuHandlers();
}

AboutWindow::~AboutWindow()
{
    if (m_opened) g_aboutOpen = false;
}

void AboutWindow::addMenuHandlers()
{
    if (auto* menu = MainMenu::installed()) menu->addCloseWindowHandler(this);
}

void AboutWindow::showEvent(QShowEvent* e)
{
    if (!m_opened && !e->spontaneous()) {
        m_opened = true;
        // Centred on the main screen.
        const QRect area = desktop::mainScreenAvailableArea();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
        onOpen();
    }
    QWidget::showEvent(e);
}

void AboutWindow::onOpen()
{
    g_aboutOpen = true;
    const QString name = core::appName();
    setWindowTitle(core::multilingual::getString(QStringLiteral("AboutTitle"), name));
    m_explanationLabel->setText(languageText("AppExplanation"));
    m_copyrightLabel->setText(
        core::multilingual::getString(QStringLiteral("AboutCopyright"), QString::fromLatin1(version::Long)));
    m_nameLabel->setText(name);
}

void AboutWindow::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    if (e->isAccepted() && m_opened) {
        m_opened = false;
        g_aboutOpen = false;
    }
}

} // namespace ui
