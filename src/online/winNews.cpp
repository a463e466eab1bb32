#include "online/winNews.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "desktop/HtmlView.h"
#include "online/Services.h"
#include "ui/MainMenu.h"
#include <QPointer>

namespace {
QPointer<winNews> g_news;
}

winNews& NewsWindow()
{
    if (!g_news) g_news = new winNews();
    return *g_news;
}

bool NewsWindowExists()
{
    return !g_news.isNull();
}

winNews::winNews()
{
    setObjectName(QStringLiteral("winNews"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(830, 600);
    setMinimumSize(830, 300);
    setMaximumSize(32000, 32000);

    m_htmNews = new platform::HtmlView(this);
    m_htmNews->setObjectName(QStringLiteral("htmNews"));
    m_htmNews->CancelLoad
        = [this](const QUrl& url, bool userStarted) { return htmNews_CancelLoad(url, userStarted); };
    connect(m_htmNews, &platform::HtmlView::Error, this, &winNews::htmNews_Error);
    setCentralWidget(m_htmNews);
    AddMenuHandlers();
}

void winNews::Event_Open()
{
    setWindowTitle(Multilingual::Text("NewsTitle"));
}

bool winNews::htmNews_CancelLoad(const QUrl& url, bool userStarted)
{
    const QString prefix = services::NewsPrefix();
    if (url.toString(QUrl::FullyEncoded).left(prefix.size()) == prefix) return false;
    // Only what the user asked for leaves for the browser; a page, frame or picture that wants to go
    // elsewhere on its own is simply not loaded.
    if (userStarted) platform::openLink(url);
    return true;
}

void winNews::htmNews_Error(int, const QString& message)
{
    App().Error(Multilingual::GetString(QStringLiteral("NewsConnectionError"), message));
}

void winNews::AddMenuHandlers()
{
    MainMenu* menu = MainMenu::Installed();
    if (!menu) return;
    // While the page has the focus the Edit menu edits the page. (Plain functions, not pointers to
    // members: GCC 12 with the sanitizers warns of an uninitialized value in a call through those.)
    const auto edit = [this, menu](const char* name, void (*command)(platform::HtmlView&)) {
        menu->AddControlHandler(m_htmNews, QLatin1String(name), [this, command] {
            command(*m_htmNews);
            return true;
        });
    };
    edit("EditCut", [](platform::HtmlView& view) { view.Cut(); });
    edit("EditCopy", [](platform::HtmlView& view) { view.Copy(); });
    edit("EditPaste", [](platform::HtmlView& view) { view.Paste(); });
    edit("EditClear", [](platform::HtmlView& view) { view.Clear(); });
    edit("EditSelectAll", [](platform::HtmlView& view) { view.SelectAll(); });
}
