#include "online/NewsWindow.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "desktop/HtmlView.h"
#include "online/Services.h"
#include "ui/MainMenu.h"
#include <QPointer>

namespace online {

namespace {
QPointer<NewsWindow> g_news;
}

NewsWindow& newsWindow()
{
    if (!g_news) g_news = new NewsWindow();
    return *g_news;
}

bool newsWindowExists()
{
    return !g_news.isNull();
}

NewsWindow::NewsWindow()
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(830, 600);
    setMinimumSize(830, 300);
    setMaximumSize(32000, 32000);

    m_newsView = new desktop::HtmlView(this);
    m_newsView->setObjectName(QStringLiteral("newsView"));
    m_newsView->cancelLoad = [this](const QUrl& url) { return onNewsLoadCancelled(url); };
    connect(m_newsView, &desktop::HtmlView::followedAway, this, &NewsWindow::onNewsFollowedAway);
    connect(m_newsView, &desktop::HtmlView::error, this, &NewsWindow::onNewsError);
    setCentralWidget(m_newsView);
    addMenuHandlers();
}

void NewsWindow::onOpen()
{
    setWindowTitle(core::multilingual::languageText("NewsTitle"));
}

bool NewsWindow::onNewsLoadCancelled(const QUrl& url)
{
    // A page, frame or picture off the news is simply not loaded; only what the user chose leaves for the
    // browser (onNewsFollowedAway).
    const QString prefix = services::newsPrefix();
    return url.toString(QUrl::FullyEncoded).left(prefix.size()) != prefix;
}

void NewsWindow::onNewsFollowedAway(const QUrl& url)
{
    // The news pages themselves stay in the window.
    if (onNewsLoadCancelled(url)) desktop::openLink(url);
}

void NewsWindow::onNewsError(int, const QString& message)
{
    app::kavelinApp().error(core::multilingual::getString(QStringLiteral("NewsConnectionError"), message));
}

void NewsWindow::addMenuHandlers()
{
    ui::MainMenu* menu = ui::MainMenu::installed();
    if (!menu) return;
    // While the page has the focus the Edit menu edits the page. (Plain functions, not pointers to
    // members: GCC 12 with the sanitizers warns of an uninitialized value in a call through those.)
    const auto edit = [this, menu](const char* name, void (*command)(desktop::HtmlView&)) {
        menu->addControlHandler(m_newsView, QLatin1String(name), [this, command] {
            command(*m_newsView);
            return true;
        });
    };
    edit("EditCut", [](desktop::HtmlView& view) { view.cut(); });
    edit("EditCopy", [](desktop::HtmlView& view) { view.copy(); });
    edit("EditPaste", [](desktop::HtmlView& view) { view.paste(); });
    edit("EditClear", [](desktop::HtmlView& view) { view.clear(); });
    edit("EditSelectAll", [](desktop::HtmlView& view) { view.selectAll(); });
}

} // namespace online
