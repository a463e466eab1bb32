#include "ui/claToolbar.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "ui/MainMenu.h"
#include "ui/winMain.h"
#include <QAction>
#include <QUrl>

claToolbar::claToolbar(QWidget* parent)
    : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(32, 32));
    connect(this, &QToolBar::actionTriggered, this, &claToolbar::Event_Action);
    Event_Open();
}

QString claToolbar::MakerSiteUrl()
{
    return QStringLiteral(KAVELIN_MAKER_SITE);
}

void claToolbar::Event_Open()
{
    RefreshTools();
}

void claToolbar::RefreshTools()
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
        item->setText(platform::literalText(caption));
        // The appearance is read anew for every button.
        item->setIcon(QIcon(platform::darkAppearance() ? dark() : light()));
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
    using Multilingual::Text;

    button("Tape", Text("MainGlueFiles"), picToolTape, picToolTapeWhite);
    space(false);
    button("Cut", Text("MainCutFile"), picToolCut, picToolCutWhite);
    button("Compress", Text("MainCompress"), picToolCompress, picToolCompressWhite);
    space(true);
    button("News", QStringLiteral("News"), picToolNews, picToolNewsWhite);
    button("Tarnwick", QStringLiteral("Tarnwick"), picToolTarnwick, picToolTarnwickWhite);
}

void claToolbar::Event_Action(QAction* item)
{
    if (!item) return;
    const QString name = item->objectName();
    if (name == QLatin1String("Tape"))
        MainWindow().GlueFiles();
    else if (name == QLatin1String("Cut"))
        MainWindow().CutFiles();
    else if (name == QLatin1String("Compress"))
        MainWindow().CompressFiles();
    else if (name == QLatin1String("News"))
        App().TarnwickNews();
    else if (name == QLatin1String("Tarnwick"))
        platform::openUrl(QUrl(MakerSiteUrl()));
}
