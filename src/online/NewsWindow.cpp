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
    setObjectName(QStringLiteral("winNews"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(830, 600);
    setMinimumSize(830, 300);
    setMaximumSize(32000, 32000);

    m_htmNews = new desktop::HtmlView(this);
    m_htmNews->setObjectName(QStringLiteral("htmNews"));
    m_htmNews->cancelLoad
        = [this](const QUrl& url, bool userStarted) { return htmNews_CancelLoad(url, userStarted); };
    connect(m_htmNews, &desktop::HtmlView::error, this, &NewsWindow::htmNews_Error);
    setCentralWidget(m_htmNews);
    addMenuHandlers();
}

void NewsWindow::onOpen()
{
    setWindowTitle(core::multilingual::languageText("NewsTitle"));
}

bool NewsWindow::htmNews_CancelLoad(const QUrl& url, bool userStarted)
{
    const QString prefix = services::newsPrefix();
    if (url.toString(QUrl::FullyEncoded).left(prefix.size()) == prefix) return false;
    // Only what the user asked for leaves for the browser; a page, frame or picture that wants to go
    // elsewhere on its own is simply not loaded.
    if (userStarted) desktop::openLink(url);
    return true;
}

void NewsWindow::htmNews_Error(int, const QString& message)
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
        menu->addControlHandler(m_htmNews, QLatin1String(name), [this, command] {
            command(*m_htmNews);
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
