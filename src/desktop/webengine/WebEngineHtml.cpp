// The web engine behind the program's web view: Qt WebEngine, in a module of its own (see HtmlEngine.h).
#include "desktop/HtmlEngine.h"
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace {

using platform::HtmlEngineEvents;

// Takes the first address of a page the engine would open in a new window: through the filter into the
// view, never into a window of the engine's own.
class LinkCatcher : public QWebEnginePage {
public:
    LinkCatcher(QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_handled) {
            m_handled = true;
            if (!(m_events.cancelLoad && m_events.cancelLoad(url))) m_view->setUrl(url);
            deleteLater();
        }
        return false;
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
    bool m_handled = false;
};

// Asks the filter before the page goes anywhere.
class FilteredPage : public QWebEnginePage {
public:
    FilteredPage(QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        // Frames inside the page are part of it; only what replaces the page is asked about.
        if (!isMainFrame) return true;
        return !(m_events.cancelLoad && m_events.cancelLoad(url));
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        return new LinkCatcher(profile(), m_view, m_events);
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
};

class WebEngineHtml final : public platform::HtmlEngine {
public:
    WebEngineHtml(QWidget* parent, const HtmlEngineEvents& events)
        : m_events(events)
    {
        m_view = new QWebEngineView(parent);
        // A private profile kept in memory: the pages leave no cookies, cache or history on disk.
        m_profile = new QWebEngineProfile(m_view);
        m_page = new FilteredPage(m_profile, m_view, m_events);
        m_view->setPage(m_page);
        QObject::connect(
            m_page, &QWebEnginePage::loadingChanged, m_view, [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    // A load the filter stopped ends as aborted: that is no failure.
                    if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain
                        && info.errorCode() == -3)
                        return;
                    if (m_events.error) m_events.error(info.errorCode(), info.errorString());
                } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                    if (m_events.loaded) m_events.loaded(info.url());
                }
            });
    }

    ~WebEngineHtml() override
    {
        // The page goes before its profile, as the engine insists; the view (the parent's child) after.
        m_view->setPage(nullptr);
        delete m_page;
        delete m_profile;
        delete m_view;
    }

    QWidget* widget() override { return m_view; }
    void load(const QUrl& url) override { m_view->setUrl(url); }
    QUrl url() const override { return m_view->url(); }

    void edit(Edit command) override
    {
        switch (command) {
        case Edit::Cut:
            m_page->triggerAction(QWebEnginePage::Cut);
            break;
        case Edit::Copy:
            m_page->triggerAction(QWebEnginePage::Copy);
            break;
        case Edit::Paste:
            m_page->triggerAction(QWebEnginePage::Paste);
            break;
        case Edit::Clear:
            // The engine names no action for deleting the selection; the page's own editing does it.
            m_page->runJavaScript(QStringLiteral("document.execCommand('delete')"));
            break;
        case Edit::SelectAll:
            m_page->triggerAction(QWebEnginePage::SelectAll);
            break;
        }
    }

private:
    HtmlEngineEvents m_events;
    QWebEngineView* m_view = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
};

} // namespace

extern "C" Q_DECL_EXPORT platform::HtmlEngine* kavelin_create_html_engine(
    QWidget* parent, const platform::HtmlEngineEvents& events)
{
    // The engine sets up the OpenGL context it shares with the windows when it is first used, not when the
    // program starts: a program that never shows a page never pays for it.
    static const bool initialized = [] {
        QtWebEngineQuick::initialize();
        return true;
    }();
    Q_UNUSED(initialized);
    return new WebEngineHtml(parent, events);
}
