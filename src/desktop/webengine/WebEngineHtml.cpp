// The web engine behind the program's web view: Qt WebEngine, in a module of its own (see HtmlEngine.h).
#include "desktop/HtmlEngine.h"
#include <QChildEvent>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace desktop {

namespace {

using desktop::HtmlEngineEvents;

// The user's last press of a key or a mouse button in the view, good for one page the user asked for. The
// engine names a page a script goes to by itself a link clicked, just like the user's click: only what
// comes right after the user's own action counts as the user's, and only once. The lifetime is the one
// the browser gives a click for opening a window (five seconds). A script that goes elsewhere in the
// instant between the user's action and the page it asked for can still take that one address.
class UserAction : public QObject {
public:
    explicit UserAction(QWidget* view)
        : QObject(view)
    {
        // The engine draws the page and takes the input in a child widget it makes (and may make anew).
        view->installEventFilter(this);
        for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->installEventFilter(this);
    }

    // Whether a user action is waiting for its page; it is used up by asking.
    bool take()
    {
        const bool pending = !m_expires.hasExpired();
        m_expires = QDeadlineTimer(0);
        return pending;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ChildAdded:
            if (QObject* child = static_cast<QChildEvent*>(e)->child();
                watched == parent() && child->isWidgetType())
                child->installEventFilter(this);
            break;
        case QEvent::KeyPress:
            if (!static_cast<QKeyEvent*>(e)->isAutoRepeat()) m_expires = QDeadlineTimer(LifetimeMs);
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::TouchEnd:
            m_expires = QDeadlineTimer(LifetimeMs);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr int LifetimeMs = 5000;
    QDeadlineTimer m_expires { 0 };
};

// Whether the filter keeps the view from loading url.
bool refused(const HtmlEngineEvents& events, const QUrl& url, bool userStarted)
{
    return events.cancelLoad && events.cancelLoad(url, userStarted);
}

// Every request of the view's pages, of any kind and from any frame, goes through the filter first: a
// frame, picture or script the filter refuses is never fetched. Nothing here goes to the desktop.
class RequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    RequestFilter(const HtmlEngineEvents& events, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_events(events)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (refused(m_events, info.requestUrl(), false)) info.block(true);
    }

private:
    const HtmlEngineEvents& m_events;
};

// A page the user asked for: a link the user clicked or a form the user sent, in the page itself.
bool userNavigation(QWebEnginePage::NavigationType type, bool isMainFrame)
{
    return isMainFrame
        && (type == QWebEnginePage::NavigationTypeLinkClicked
            || type == QWebEnginePage::NavigationTypeFormSubmitted);
}

// Takes the first address of a page the engine would open in a new window: through the filter into the
// view, never into a window of the engine's own. The page counts as asked for by the user only when the
// user's action asked for the new window.
class LinkCatcher : public QWebEnginePage {
public:
    LinkCatcher(
        QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events, bool userStarted)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
        , m_userStarted(userStarted)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && !m_handled) {
            m_handled = true;
            if (!refused(m_events, url, m_userStarted)) m_view->setUrl(url);
            deleteLater();
        }
        return false;
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
    bool m_userStarted;
    bool m_handled = false;
};

// Asks the filter before the page or any frame in it goes anywhere.
class FilteredPage : public QWebEnginePage {
public:
    FilteredPage(QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
        , m_userAction(new UserAction(view))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // A frame is never the user's: what it may load is the filter's alone, and it never goes to the
        // desktop.
        const bool userStarted = userNavigation(type, isMainFrame) && m_userAction->take();
        return !refused(m_events, url, userStarted);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        return new LinkCatcher(profile(), m_view, m_events, m_userAction->take());
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
    UserAction* m_userAction;
};

class WebEngineHtml final : public desktop::HtmlEngine {
public:
    WebEngineHtml(QWidget* parent, const HtmlEngineEvents& events)
        : m_events(events)
    {
        m_view = new QWebEngineView(parent);
        // A private profile kept in memory: the pages leave no cookies, cache or history on disk.
        m_profile = new QWebEngineProfile(m_view);
        m_profile->setUrlRequestInterceptor(new RequestFilter(m_events, m_profile));
        // A page that cannot be loaded is told by the error event alone, not by an error page of the
        // engine's in the view as well. Scripts open no windows unasked.
        m_profile->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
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

extern "C" Q_DECL_EXPORT desktop::HtmlEngine* kavelin_create_html_engine(
    QWidget* parent, const desktop::HtmlEngineEvents& events)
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

} // namespace desktop
