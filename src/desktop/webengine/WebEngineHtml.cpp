// The web engine behind the program's web view: Qt WebEngine, in a module of its own (see HtmlEngine.h).
#include "desktop/HtmlEngine.h"
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <optional>

namespace desktop {

namespace {

using desktop::HtmlEngineEvents;

// Kept in every page and each of its frames, in the program's own script world, which the page's scripts
// can neither see nor change: the user's latest action in the page and the address it chose, noted in
// the top page (a frame of the news is of the same origin and notes its actions there). Only events the
// engine marks as trusted count, and only the user's own input makes those (a script's click(), submit()
// or dispatched event is untrusted). Every press of a key (but its repeats) or of a pointer button is a
// new action, so what an earlier one chose is gone with it. The listeners are the first on the window
// and see the element the user clicked or pressed Return on before any handler of the page can change
// it. A click chooses the link it lands in, or the form of the send button it lands on; Return the
// focused link, or the form of the focused field or button (a field sends its form through the form's
// first send button). Keyboard activation (Return on a link, Space on a button) and a form's implicit
// sending reach the page as a trusted click as well. The form's own properties are read through its
// prototype: a field named "action" or "method" hides them on the form itself.
constexpr char ActionRecorder[] = R"JS(
(function () {
    'use strict';
    var latest = [0, 0, '', '', ''];
    var formProperty = function (name) {
        return Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get;
    };
    var formAction = formProperty('action'), formMethod = formProperty('method');
    var formElements = formProperty('elements');
    function isLink(e) {
        return (e instanceof HTMLAnchorElement || e instanceof HTMLAreaElement) && e.hasAttribute('href');
    }
    function sendsForm(e) {
        return (e instanceof HTMLButtonElement || e instanceof HTMLInputElement) && e.form !== null
            && (e.type === 'submit' || e.type === 'image');
    }
    function firstSendButton(form) {
        var controls = formElements.call(form);
        for (var i = 0; i < controls.length; ++i)
            if (sendsForm(controls[i])) return controls[i];
        return null;
    }
    function sending(form, button) {
        var own = function (name) { return button !== null && button.hasAttribute(name); };
        return [own('formaction') ? button.formAction : formAction.call(form),
            own('formmethod') ? button.formMethod : formMethod.call(form)];
    }
    function onAction(event) {
        if (!event.isTrusted || (event.type === 'keydown' && event.repeat)) return;
        var link = '', form = ['', ''];
        var enter = event.type === 'keydown' && event.key === 'Enter';
        if (event.type === 'click' || event.type === 'auxclick' || event.type === 'contextmenu' || enter) {
            var path = event.composedPath();
            for (var i = 0; i < path.length && link === ''; ++i)
                if (isLink(path[i])) link = path[i].href;
            var button = null;
            for (var j = 0; j < path.length && button === null; ++j)
                if (sendsForm(path[j])) button = path[j];
            var field = path[0];
            if (button !== null && event.type !== 'auxclick' && event.type !== 'contextmenu')
                form = sending(button.form, button);
            else if (enter && field instanceof HTMLInputElement && field.form !== null)
                form = sending(field.form, firstSendButton(field.form));
        }
        try {
            window.top.kavelinNoteAction(link, form[0], form[1]);
        } catch (e) {
        }
    }
    ['pointerdown', 'keydown', 'click', 'auxclick', 'contextmenu'].forEach(function (type) {
        window.addEventListener(type, onAction, true);
    });
    if (window.top !== window) return;
    window.kavelinNoteAction = function (link, action, method) {
        latest = [latest[0] + 1, performance.now(), String(link), String(action), String(method)];
    };
    window.kavelinLatestAction = function () {
        return [performance.timeOrigin, latest[0], performance.now() - latest[1], latest[2], latest[3],
            latest[4]];
    };
})();
)JS";

// The user's latest action in a page, as its recorder tells it.
struct UserAction {
    double document = 0; // the page's time origin: which document the action was in
    qint64 number = 0; // counts the actions in that document; 0: none yet
    double ageMs = 0;
    QUrl link; // the link it followed
    QUrl formAction; // the form it sent, and how
    QString formMethod;

    static std::optional<UserAction> fromAnswer(const QVariant& answer)
    {
        const QVariantList values = answer.toList();
        if (values.size() != 6) return std::nullopt;
        UserAction a;
        a.document = values.at(0).toDouble();
        a.number = values.at(1).toLongLong();
        a.ageMs = values.at(2).toDouble();
        a.link = QUrl(values.at(3).toString());
        a.formAction = QUrl(values.at(4).toString());
        a.formMethod = values.at(5).toString();
        return a;
    }

    // Whether the navigation to url is the one this action chose: the very address of its link, or the
    // form it sent, which goes to the form's address (with the form's values as the query when it is
    // sent with "get") and is told by the engine as a form sent.
    bool chose(const QUrl& url, QWebEnginePage::NavigationType type) const
    {
        if (number == 0) return false;
        if (!link.isEmpty() && url == link) return true;
        if (formAction.isEmpty() || type != QWebEnginePage::NavigationTypeFormSubmitted) return false;
        if (formMethod == QLatin1String("post")) return url == formAction;
        if (formMethod == QLatin1String("get"))
            return url.adjusted(QUrl::RemoveQuery) == formAction.adjusted(QUrl::RemoveQuery);
        return false;
    }
};

// Hands the caller the addresses the view does not load that the user's own action chose: at most one
// per action, and only within the time a browser gives a click for opening a window (five seconds). The
// engine calls a page a script goes to by itself a link clicked, just like the user's click, so the type
// of a navigation tells nothing; the page's recorder tells what the user did. It is asked after the
// navigation has reached the view, and the page has seen the action that led to it by then: the action
// is what made the page go there.
class UserChoice : public QObject {
public:
    UserChoice(QWebEnginePage* page, const HtmlEngineEvents& events)
        : QObject(page)
        , m_page(page)
        , m_events(events)
    {
        QWebEngineScript recorder;
        recorder.setName(QStringLiteral("user-action"));
        recorder.setSourceCode(QString::fromLatin1(ActionRecorder));
        recorder.setInjectionPoint(QWebEngineScript::DocumentCreation);
        recorder.setWorldId(QWebEngineScript::ApplicationWorld);
        recorder.setRunsOnSubFrames(true);
        page->scripts().insert(recorder);
    }

    // A page the view does not load, in its main frame or in a window the page would open.
    void onRefused(const QUrl& url, QWebEnginePage::NavigationType type)
    {
        // A page that goes elsewhere without end does not pile up questions: while that many are on
        // their way, what it asks for more is simply dropped.
        if (m_asking >= MaxAsking) return;
        ++m_asking;
        QPointer<UserChoice> self(this);
        m_page->runJavaScript(QStringLiteral("typeof kavelinLatestAction === 'function' ? "
                                             "kavelinLatestAction() : null"),
            QWebEngineScript::ApplicationWorld, [self, url, type](const QVariant& answer) {
                if (self) self->onAnswer(url, type, answer);
            });
    }

private:
    void onAnswer(const QUrl& url, QWebEnginePage::NavigationType type, const QVariant& answer)
    {
        --m_asking;
        const std::optional<UserAction> action = UserAction::fromAnswer(answer);
        if (!action || action->ageMs >= LifetimeMs || !action->chose(url, type)) return;
        if (action->document == m_usedDocument && action->number == m_usedNumber) return;
        m_usedDocument = action->document;
        m_usedNumber = action->number;
        if (m_events.followedAway) m_events.followedAway(url);
    }

    static constexpr double LifetimeMs = 5000;
    static constexpr int MaxAsking = 16;
    QWebEnginePage* m_page;
    const HtmlEngineEvents& m_events;
    int m_asking = 0;
    double m_usedDocument = 0; // the action that has had its address
    qint64 m_usedNumber = 0;
};

// Whether the filter keeps the view from loading url.
bool refused(const HtmlEngineEvents& events, const QUrl& url)
{
    return events.cancelLoad && events.cancelLoad(url);
}

// Every request of the view's pages, of any kind and from any frame, goes through the filter first: a
// frame, picture or script the filter refuses is never fetched, nor is the address a news page is
// redirected to off the news. Nothing here goes elsewhere.
class RequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    RequestFilter(const HtmlEngineEvents& events, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_events(events)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (refused(m_events, info.requestUrl())) info.block(true);
    }

private:
    const HtmlEngineEvents& m_events;
};

// Takes the first address of a page the engine would open in a new window: through the filter into the
// view, never into a window of the engine's own. One the view does not load goes elsewhere only when the
// user's action in the opening page chose it.
class LinkCatcher : public QWebEnginePage {
public:
    LinkCatcher(
        QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events, UserChoice* choice)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
        , m_choice(choice)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && !m_handled) {
            m_handled = true;
            if (!refused(m_events, url))
                m_view->setUrl(url);
            else if (m_choice)
                m_choice->onRefused(url, type);
            deleteLater();
        }
        return false;
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
    QPointer<UserChoice> m_choice;
    bool m_handled = false;
};

// Asks the filter before the page or any frame in it goes anywhere.
class FilteredPage : public QWebEnginePage {
public:
    FilteredPage(QWebEngineProfile* profile, QWebEngineView* view, const HtmlEngineEvents& events)
        : QWebEnginePage(profile, view)
        , m_view(view)
        , m_events(events)
        , m_choice(new UserChoice(this, events))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!refused(m_events, url)) return true;
        // A frame is never the user's: what it may load is the filter's alone, and it never goes
        // elsewhere.
        if (isMainFrame) m_choice->onRefused(url, type);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        return new LinkCatcher(profile(), m_view, m_events, m_choice);
    }

private:
    QWebEngineView* m_view;
    const HtmlEngineEvents& m_events;
    UserChoice* m_choice;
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
