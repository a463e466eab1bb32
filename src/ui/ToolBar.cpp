#include "ui/ToolBar.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include <QAction>
#include <QUrl>

namespace ui {

ToolBar::ToolBar(QWidget* parent)
    : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(32, 32));
    connect(this, &QToolBar::actionTriggered, this, &ToolBar::onAction);
    onOpen();
}

QString ToolBar::makerSiteUrl()
{
    return QStringLiteral(KAVELIN_MAKER_SITE);
}

void ToolBar::onOpen()
{
    refreshTools();
}

void ToolBar::refreshTools()
{
    // The items are made once and from then on take the texts and pictures of the moment in place. A
    // rebuild would delete the button under a click whose dialog is still open (the appearance may change
    // meanwhile), and that button's own event handler would then run on in freed memory.
    auto button = [this](const char* name, const QString& caption, QPixmap (*light)(), QPixmap (*dark)()) {
        auto* item = findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        if (!item) {
            item = new QAction(this);
            item->setObjectName(QLatin1String(name));
            addAction(item);
        }
        item->setText(desktop::literalText(caption));
        // The appearance is read anew for every button.
        item->setIcon(QIcon(desktop::darkAppearance() ? dark() : light()));
    };
    const bool made = !actions().isEmpty();
    auto space = [this, made](bool flexible) {
        if (made) return;
        auto* gap = new QWidget(this);
        if (flexible)
            gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            gap->setFixedWidth(24);
        addWidget(gap);
    };
    using core::multilingual::languageText;

    button("Tape", languageText("MainGlueFiles"), app::picToolTape, app::picToolTapeWhite);
    space(false);
    button("Cut", languageText("MainCutFile"), app::picToolCut, app::picToolCutWhite);
    button("Compress", languageText("MainCompress"), app::picToolCompress, app::picToolCompressWhite);
    space(true);
    button("News", QStringLiteral("News"), app::picToolNews, app::picToolNewsWhite);
    button("Tarnwick", QStringLiteral("Tarnwick"), app::picToolTarnwick, app::picToolTarnwickWhite);
}

void ToolBar::onAction(QAction* item)
{
    if (!item) return;
    const QString name = item->objectName();
    if (name == QLatin1String("Tape"))
        mainWindow().glueFiles();
    else if (name == QLatin1String("Cut"))
        mainWindow().cutFiles();
    else if (name == QLatin1String("Compress"))
        mainWindow().compressFiles();
    else if (name == QLatin1String("News"))
        app::kavelinApp().tarnwickNews();
    else if (name == QLatin1String("Tarnwick"))
        desktop::openUrl(QUrl(makerSiteUrl()));
}

} // namespace ui
