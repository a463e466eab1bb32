// The maker's news: the date a check reply names, when the news window opens and what it stores, and the
// window itself with its web view, its link filter and its place among the program's windows.
#include "OnlineHarness.h"
#include "UiTestHelpers.h"
#include "core/Multilingual.h"
#include "desktop/HtmlView.h"
#include "online/NewsConnection.h"
#include "online/NewsWindow.h"
#include "online/OnlineSetup.h"
#include "ui/AppSetup.h"
#include "ui/PreferencesWindow.h"
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <functional>
#include <memory>

namespace {

using testsupport::FakeReply;
using testsupport::spinUntil;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

double wallClock(int year, int month, int day, int hour, int minute, int second)
{
    return online::NewsConnection::wallClockSeconds(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second)));
}

double now()
{
    return online::NewsConnection::wallClockSeconds(QDateTime::currentDateTime());
}

// A news page: its text, and a script that goes to leave (when given) once it has been shown.
QByteArray page(const QByteArray& text, const QByteArray& leave = {})
{
    QByteArray html = "<html><head><title>news</title></head><body><p id=t>" + text + "</p>";
    if (!leave.isEmpty())
        html += "<script>setTimeout(function(){ location.href = '" + leave + "'; }, 50);</script>";
    return html + "</body></html>";
}

// A script that runs the statement (n counts the runs) every 20 ms once start() is called, each time
// followed by a request for /news/tick: a test waits for the ticks to know the statement has run.
QByteArray repeating(const QByteArray& statement)
{
    return "<script>var n = 0; function start() { setInterval(function() { " + statement
        + "; new Image().src = '/news/tick?' + n++; }, 20); }</script>";
}

// The page's statements that each try to take the window, or the browser, elsewhere; %1 is the origin
// of another server on this machine.
const struct {
    const char* name;
    const char* statement;
} Leaving[] = {
    { "the location changed", "location.href = '%1/location' + n" },
    { "a link clicked by the script",
        "var a = document.createElement('a'); a.href = '%1/link' + n; document.body.appendChild(a); "
        "a.click()" },
    { "a form sent by the script",
        "var f = document.createElement('form'); f.action = '%1/form' + n; document.body.appendChild(f); "
        "f.submit()" },
    { "a window opened by the script", "window.open('%1/window' + n)" },
    { "a redirect of the news service", "location.href = '/news/moved?' + n" },
};

// Hears each native window handle a widget is given or loses.
class WinIdWatch : public QObject {
public:
    std::function<void()> changed;

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::WinIdChange && changed) changed();
        return false;
    }
};

class News : public OnlineTest {
protected:
    QList<QUrl> loaded;
    QStringList errors;

    void SetUp() override
    {
        OnlineTest::SetUp();
        if (!app::kavelinApp().menuBar()) ui::doInstallUserInterface();
        online::installOnlineServices();
        // The news address of the language file, on the fake.
        ASSERT_TRUE(setLoadedText(s("NewsUrl"), service.origin() + s("/news?lang=en")));
    }

    void TearDown() override
    {
        if (online::newsWindowExists()) online::newsWindow().close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OnlineTest::TearDown();
    }

    // The news window as the last showing left it, once its page is in.
    online::NewsWindow& shownWindow()
    {
        EXPECT_TRUE(spinUntil([] { return online::newsWindowExists() && online::newsWindow().isVisible(); }));
        online::NewsWindow& w = online::newsWindow();
        watch(w);
        return w;
    }

    void watch(online::NewsWindow& w)
    {
        if (m_watched == &w) return;
        m_watched = &w;
        QObject::connect(
            w.newsView(), &desktop::HtmlView::loaded, [this](const QUrl& url) { loaded << url; });
    }

    // Requests for /news/tick: runs of a page's repeating script.
    int ticks() const
    {
        int n = 0;
        for (const auto& r : service.requests)
            if (r.path == "/news/tick") ++n;
        return n;
    }

    // A new news window showing the page at /news/<name> (with body as its body), once its page is in.
    // beforeLoad: what the test does with the window before the page is asked for.
    online::NewsWindow& showPage(const QByteArray& name, const QByteArray& body,
        const std::function<void(online::NewsWindow&)>& beforeLoad = {})
    {
        service.answer("/news/" + name, FakeReply { .status = 200, .body = body });
        // The page of the window before may still be busy going somewhere.
        if (online::newsWindowExists()) online::newsWindow().close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        online::NewsWindow& w = online::newsWindow();
        watch(w);
        if (beforeLoad) beforeLoad(w);
        w.show();
        const qsizetype before = loaded.size();
        w.newsView()->loadURL(QUrl(service.origin() + s("/news/") + QString::fromLatin1(name)));
        EXPECT_TRUE(spinUntil([&] { return loaded.size() > before; }));
        return w;
    }

    // Paths the service was asked for.
    QList<QByteArray> requestedPaths() const
    {
        QList<QByteArray> out;
        for (const auto& r : service.requests)
            out << r.path;
        return out;
    }

    // The value of script in the window's page once the engine has run it, in the page's own script world
    // or the program's.
    static QVariant evaluate(
        online::NewsWindow& w, const QString& script, quint32 world = QWebEngineScript::MainWorld)
    {
        auto* view = w.newsView()->findChild<QWebEngineView*>();
        EXPECT_NE(view, nullptr);
        if (!view) return {};
        // Shared: an answer that comes after the wait has given up must find it still there.
        auto result = std::make_shared<std::optional<QVariant>>();
        view->page()->runJavaScript(script, world, [result](const QVariant& value) { *result = value; });
        EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
        return result->value_or(QVariant());
    }

    // The widget of the engine's that takes the input, behind the view's focus.
    static QWidget* engineInput(online::NewsWindow& w)
    {
        QWidget* input = w.newsView();
        while (input->focusProxy())
            input = input->focusProxy();
        return input;
    }

    // Clicks the middle of the page's element with that id, once the page has seen the pointer over it
    // (its variable "over" names the element): the engine takes input only once it has shown the page.
    static void clickOn(online::NewsWindow& w, const QString& id)
    {
        const QVariantList middle = evaluate(w,
            s("(function() { var r = document.getElementById('%1').getBoundingClientRect();"
              "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                .arg(id))
                                        .toList();
        ASSERT_EQ(middle.size(), 2);
        const QPoint at(qRound(middle.at(0).toDouble()), qRound(middle.at(1).toDouble()));
        QWidget* input = engineInput(w);
        int step = 0;
        ASSERT_TRUE(spinUntil([&] {
            QTest::mouseMove(input, at + QPoint(++step % 2, 0));
            return evaluate(w, s("over")).toString() == id;
        }));
        QTest::mouseClick(input, Qt::LeftButton, {}, at);
    }

    // Requests for the news page (not the check).
    int pageRequests() const
    {
        int n = 0;
        for (const auto& r : service.requests)
            if (r.path == "/news" && !r.query.contains("check=1")) ++n;
        return n;
    }

private:
    QPointer<online::NewsWindow> m_watched;
};

} // namespace

TEST(NewsReply, NamesADateOnlyWhenItIsWhole)
{
    const std::optional<double> none;
    const struct {
        const char* reply;
        std::optional<double> date;
    } cases[] = {
        { "lastNewsDate 5:4:3:2:1:2027", wallClock(2027, 1, 2, 3, 4, 5) },
        { "lastNewsDate 0:0:0:29:2:2024 and more words", wallClock(2024, 2, 29, 0, 0, 0) },
        { "lastNewsDate 59:59:23:31:12:2026\r\n", wallClock(2026, 12, 31, 23, 59, 59) },
        { "lastNewsDate 0:30:12:1:6:2026\nsecond line", wallClock(2026, 6, 1, 12, 30, 0) },
        { "lastNewsDate 1.9:0:0:1:1:2026", wallClock(2026, 1, 1, 0, 0, 1) },
        { "lastNewsDate 7x:0:0:1:1:2026", wallClock(2026, 1, 1, 0, 0, 7) },
        // Two blanks leave the date empty, and every part of it 0.
        { "lastNewsDate  0:0:0:1:1:2026", none },
        { "lastNewsDate", none },
        { "lastNewsDate 0:0:0:1:1", none },
        { "lastnewsdate 0:0:0:1:1:2026", none },
        { "LastNewsDate 0:0:0:1:1:2026", none },
        { "<html>lastNewsDate 0:0:0:1:1:2026</html>", none },
        { "", none },
        // Out of range: refused, never rolled over into another date.
        { "lastNewsDate 60:0:0:1:1:2026", none },
        { "lastNewsDate 0:60:0:1:1:2026", none },
        { "lastNewsDate 0:0:24:1:1:2026", none },
        { "lastNewsDate 0:0:0:31:2:2026", none },
        { "lastNewsDate 0:0:0:29:2:2025", none },
        { "lastNewsDate 0:0:0:0:1:2026", none },
        { "lastNewsDate 0:0:0:1:13:2026", none },
        { "lastNewsDate 0:0:0:1:1:0", none },
        { "lastNewsDate -1:0:0:1:1:2026", none },
        { "lastNewsDate 0:0:0:1:1:99999999999", none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(online::NewsConnection::readReply(QByteArray(c.reply)), c.date) << c.reply;
}

TEST(NewsReply, ALongReplyIsReadInOnePass)
{
    // Far longer than the service may send. Replacing 64 Mi line ends one after the other in place moves
    // the rest of the text each time and would not end within the test's time limit; one pass takes a
    // fraction of a second (no time is measured here).
    const QByteArray date = "lastNewsDate 0:0:12:1:3:2026";
    const std::optional<double> none;
    const struct {
        const char* what;
        QByteArray reply;
        std::optional<double> date;
    } cases[] = {
        { "line ends after the date", date + QByteArray("\r\n").repeated(64 * 1024 * 1024),
            wallClock(2026, 3, 1, 12, 0, 0) },
        { "colons after the key", "lastNewsDate " + QByteArray(32 * 1024 * 1024, ':'), none },
        { "a long last part", date + QByteArray(32 * 1024 * 1024, '7'), none },
    };
    for (const auto& c : cases)
        EXPECT_EQ(online::NewsConnection::readReply(c.reply), c.date) << c.what;
}

TEST(NewsReply, WallClockSecondsCountFromTheYearZeroDefault)
{
    // The preferences' default, 1 January of year 0, lies before every date a reply can name.
    EXPECT_LT(core::Preferences::DefaultNewsDate, wallClock(1, 1, 1, 0, 0, 0));
    EXPECT_EQ(wallClock(1970, 1, 1, 0, 0, 0), 0.0);
    EXPECT_EQ(wallClock(1970, 1, 2, 0, 0, 1), 86401.0);
}

TEST_F(News, ACheckSendsTheNewsAddressWithSystemAndCheck)
{
    service.answer("/news", FakeReply { .status = 200, .body = "no news" });
    new online::NewsConnection(false);
    ASSERT_TRUE(service.waitForRequests(1));
    EXPECT_EQ(service.requests.at(0).method, "GET");
    EXPECT_EQ(service.requests.at(0).target, "/news?lang=en&system=linux&check=1");
    QTest::qWait(50);
    EXPECT_FALSE(online::newsWindowExists());
}

TEST_F(News, OnlyNewsLaterThanTheLastShowingOpensTheWindowAndStoresTheMoment)
{
    const double last = wallClock(2026, 3, 1, 12, 0, 0);
    const struct {
        const char* name;
        FakeReply reply;
        bool opens;
        double stored; // 0: the moment of showing
    } cases[] = {
        { "the same date", { .status = 200, .body = "lastNewsDate 0:0:12:1:3:2026" }, false, last },
        { "a second later", { .status = 200, .body = "lastNewsDate 1:0:12:1:3:2026" }, true, 0 },
        { "a later date with status 500", { .status = 500, .body = "lastNewsDate 0:0:0:2:3:2026" }, true, 0 },
        { "an earlier date", { .status = 200, .body = "lastNewsDate 0:0:0:1:1:2026" }, false, last },
        { "a date in the future", { .status = 200, .body = "lastNewsDate 0:0:0:1:1:2999" }, true,
            wallClock(2999, 1, 1, 0, 0, 0) },
        { "an error page", { .status = 404, .body = "<html>not found</html>" }, false, last },
        // More than the service may send is a failed check, whatever it begins with.
        { "a later date in a reply too long",
            { .status = 200,
                .body = "lastNewsDate 1:0:12:1:3:2026 "
                    + QByteArray(online::ServiceConnection::MaxReplySize, ' ') },
            false, last },
        { "a later date in a reply without end",
            { .status = 200, .body = "lastNewsDate 1:0:12:1:3:2026 ", .chunked = true, .endless = true },
            false, last },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (online::newsWindowExists()) online::newsWindow().close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service.requests.clear();
        app::kavelinApp().preferences()->lastNewsDate = last;
        service.answer("/news", c.reply);

        const double before = now();
        bool done = false;
        auto* check = new online::NewsConnection(false);
        QObject::connect(check, &QObject::destroyed, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        const double after = now();

        EXPECT_EQ(online::newsWindowExists(), c.opens);
        if (c.stored != 0) {
            EXPECT_EQ(app::kavelinApp().preferences()->lastNewsDate, c.stored);
        } else {
            EXPECT_GE(app::kavelinApp().preferences()->lastNewsDate, before - 1);
            EXPECT_LE(app::kavelinApp().preferences()->lastNewsDate, after + 1);
        }
        if (c.opens) {
            // The window shows the news page, asked for with the system only.
            ASSERT_TRUE(spinUntil([&] { return pageRequests() == 1; }));
            EXPECT_EQ(service.requests.last().target, "/news?lang=en&system=linux");
        }
    }
    // A check that fails is silent and changes nothing.
    app::kavelinApp().preferences()->lastNewsDate = last;
    service.close();
    new online::NewsConnection(false);
    QTest::qWait(100);
    EXPECT_EQ(app::kavelinApp().preferences()->lastNewsDate, last);
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(News, TheNewsOnRequestOpensAtOnceAndStoresNothing)
{
    app::kavelinApp().preferences()->lastNewsDate = core::Preferences::DefaultNewsDate;
    service.answer("/news", FakeReply { .status = 200, .body = page("first") });
    app::kavelinApp().tarnwickNews();
    online::NewsWindow& w = shownWindow();
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 1; }));
    EXPECT_EQ(loaded.at(0).toString(), service.origin() + s("/news?lang=en&system=linux"));
    EXPECT_EQ(app::kavelinApp().preferences()->lastNewsDate, core::Preferences::DefaultNewsDate);
    EXPECT_EQ(w.windowTitle(), core::multilingual::languageText("NewsTitle"));
    for (const auto& r : service.requests)
        EXPECT_FALSE(r.query.contains("check")) << r.target.constData();

    // Asked again: the same window, in front, with the page loaded anew.
    app::kavelinApp().tarnwickNews();
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 2; }));
    EXPECT_EQ(&online::newsWindow(), &w);
    EXPECT_EQ(pageRequests(), 2);
}

TEST_F(News, TheWindowIsMadeOnceWithItsPageAlreadyOnTheWay)
{
    // The page's view draws through a graphics surface of the window: a window made before the view has
    // one is torn down and made anew once it does, and the user sees it vanish and come back. (Only a
    // platform that draws with the graphics card does that; the address asked for tells it on any.)
    service.answer("/news", FakeReply { .status = 200, .body = page("once") });
    online::NewsWindow& w = online::newsWindow();
    int handles = 0;
    QUrl pageWhenMade;
    WinIdWatch ids;
    ids.changed = [&] {
        if (handles++ == 0) pageWhenMade = w.newsView()->url();
    };
    w.installEventFilter(&ids);
    app::kavelinApp().tarnwickNews();
    shownWindow();
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 1; }));
    EXPECT_EQ(pageWhenMade.toString().toStdString(),
        (service.origin() + s("/news?lang=en&system=linux")).toStdString());
    EXPECT_EQ(handles, 1);
    w.removeEventFilter(&ids);
}

TEST_F(News, LinksOffTheNewsPagesGoToTheDesktopOnlyWhenTheUserAskedAndTheViewKeepsItsPage)
{
    useServiceOrigin({});
    online::NewsWindow& w = online::newsWindow();
    const struct {
        const char* url;
        bool staysInWindow;
        const char* opened; // what the desktop got when the user asked for it; empty: nothing
    } cases[] = {
        { "https://news.kavelin.invalid/news", true, "" },
        { "https://news.kavelin.invalid/news/2026/12/item?x=1#top", true, "" },
        { "https://news.kavelin.invalid/newsletter", true, "" },
        { "https://news.kavelin.invalid/shop", false, "https://news.kavelin.invalid/shop" },
        { "http://news.kavelin.invalid/news", false, "http://news.kavelin.invalid/news" },
        { "https://news.kavelin.invalid.example.org/news", false,
            "https://news.kavelin.invalid.example.org/news" },
        { "https://news.kavelin.invalid:8443/news", false, "https://news.kavelin.invalid:8443/news" },
        { "https://example.org/news", false, "https://example.org/news" },
        { "mailto:news@kavelin.invalid", false, "mailto:news@kavelin.invalid" },
        { "file:///etc/passwd", false, "" },
        { "javascript:alert(1)", false, "" },
        { "about:blank", false, "" },
    };
    for (const auto& c : cases) {
        desktop.calls.clear();
        EXPECT_EQ(w.onNewsLoadCancelled(QUrl(s(c.url))), !c.staysInWindow) << c.url;
        // Only the user's own following of the link hands it on.
        EXPECT_TRUE(desktop.calls.isEmpty()) << c.url;
        w.onNewsFollowedAway(QUrl(s(c.url)));
        const QStringList opened = desktop.calls.isEmpty() ? QStringList() : desktop.calls.at(0).targets;
        const QStringList expected = s(c.opened).isEmpty() ? QStringList() : QStringList { s(c.opened) };
        EXPECT_EQ(opened, expected) << c.url;
    }
}

TEST_F(News, APageThatLeavesTheNewsIsStoppedAndOneThatStaysLoads)
{
    // The override makes the fake the news host: its /news pages are the news pages.
    service.answer("/news", FakeReply { .status = 200, .body = page("start", "/news/second") });
    service.answer("/news/second",
        FakeReply { .status = 200,
            .body
            = page("second") + repeating("location.href = '/elsewhere'") + "<script>start()</script>" });
    app::kavelinApp().tarnwickNews();
    shownWindow();
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 2 && ticks() >= 5; }));
    EXPECT_EQ(loaded.at(1).path(), s("/news/second"));
    EXPECT_EQ(online::newsWindow().newsView()->url().path(), s("/news/second"));
    // Nobody clicked: the address off the news goes nowhere, not even to the browser.
    EXPECT_TRUE(desktop.calls.isEmpty());
    EXPECT_FALSE(requestedPaths().contains("/elsewhere"));
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(News, NothingOffTheNewsLoadsInAnyFrame)
{
    // Another server of this machine, and paths of the news host outside the news pages.
    testsupport::FakeService other;
    const QByteArray o = other.origin().toLatin1();
    for (const QByteArray path : { "/news", "/news/picture.png", "/news/script.js" })
        other.answer(path, FakeReply { .status = 200, .body = page("not the news") });
    service.answer("/elsewhere", FakeReply { .status = 200, .body = page("not the news") });
    // A frame on the news pages, which tries to go elsewhere itself.
    service.answer("/news/frame",
        FakeReply { .status = 200,
            .body = page("framed") + repeating("location.href = '" + o + "/framed'")
                + "<script>start()</script>" });
    showPage("frames",
        "<html><body><iframe src='" + o + "/news'></iframe><iframe src='/elsewhere'></iframe>"
            + "<iframe src='/news/frame'></iframe><img src='/picture.png'><img src='" + o
            + "/news/picture.png'><script src='" + o + "/news/script.js'></script>"
            + "<iframe srcdoc=\"<img src='" + o + "/news/picture.png'>\"></iframe></body></html>");
    ASSERT_TRUE(spinUntil([&] { return ticks() >= 5; }));
    EXPECT_TRUE(other.requests.isEmpty()) << other.requests.at(0).target.constData();
    const QList<QByteArray> paths = requestedPaths();
    EXPECT_TRUE(paths.contains("/news/frame"));
    EXPECT_FALSE(paths.contains("/elsewhere"));
    EXPECT_FALSE(paths.contains("/picture.png"));
    EXPECT_TRUE(desktop.calls.isEmpty());
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(News, APageGoesNowhereOffTheNewsOnItsOwn)
{
    testsupport::FakeService other;
    service.answer("/news/moved",
        FakeReply { .status = 302, .headers = { { "Location", other.origin().toLatin1() + "/moved" } } });
    for (const auto& c : Leaving) {
        SCOPED_TRACE(c.name);
        const QByteArray statement = QByteArray(c.statement).replace("%1", other.origin().toLatin1());
        showPage("leaving", page("leaving") + repeating(statement) + "<script>start()</script>");
        const int before = ticks();
        ASSERT_TRUE(spinUntil([&] { return ticks() >= before + 10; }));
        EXPECT_TRUE(desktop.calls.isEmpty()) << desktop.calls.at(0).kind.toStdString();
        EXPECT_TRUE(other.requests.isEmpty()) << other.requests.at(0).target.constData();
        EXPECT_EQ(online::newsWindow().newsView()->url().path(), s("/news/leaving"));
        EXPECT_TRUE(dialogs.fake->messages.isEmpty()) << shownTexts().join(u' ').toStdString();
    }
}

TEST_F(News, WhatTheUserAsksForLeavesForTheBrowserOncePerAction)
{
    testsupport::FakeService other;
    const QByteArray o = other.origin().toLatin1();
    // After the user's action the page keeps trying to go elsewhere on its own, the way a user's click
    // lets it in a browser. The page asks for /news/ready once it can take the user's action: the pointer
    // is over its link, or its text field has the focus.
    const QByteArray goOn = "var a = document.createElement('a'); a.href = '" + o
        + "/more' + n; document.body.appendChild(a); a.click(); location.href = '" + o + "/again' + n";
    const QByteArray tellReady
        = "<script>var told = false;"
          "function ready() { if (!told) new Image().src = '/news/ready'; told = true; }"
          "setInterval(function() {"
          "  if (document.hasFocus() && document.activeElement.name == 'q') ready();"
          "}, 20);</script>";
    const QByteArray script = repeating(goOn) + tellReady;
    const struct {
        const char* name;
        QByteArray body;
        bool click; // else Return
        QString opened;
    } cases[] = {
        { "a link clicked",
            "<html><body><a href='" + o
                + "/clicked' onclick='start()' onmousemove='ready()' "
                  "style='position:fixed; left:0; top:0; width:100%; height:100%'>away</a>"
                + script + "</body></html>",
            true, other.origin() + s("/clicked") },
        { "a link to a new window clicked",
            "<html><body><a href='" + o
                + "/window' target=_blank onclick='start()' onmousemove='ready()' "
                  "style='position:fixed; left:0; top:0; width:100%; height:100%'>away</a>"
                + script + "</body></html>",
            true, other.origin() + s("/window") },
        { "a form sent",
            "<html><body><form action='" + o
                + "/sent' onsubmit='start()'><input name=q value=word autofocus>"
                  "</form>"
                + script + "</body></html>",
            false, other.origin() + s("/sent?q=word") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.calls.clear();
        service.requests.clear();
        online::NewsWindow& w = showPage("asking", c.body);
        ASSERT_TRUE(uitest::bringToFront(&w));
        QWidget* input = engineInput(w);
        input->setFocus();
        int step = 0;
        ASSERT_TRUE(spinUntil([&] {
            if (c.click) QTest::mouseMove(input, input->rect().center() + QPoint(++step % 2, 0));
            return requestedPaths().contains("/news/ready");
        }));
        if (c.click)
            QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        else
            QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return ticks() >= 10; }));
        ASSERT_EQ(desktop.calls.size(), 1);
        EXPECT_EQ(desktop.calls.at(0).targets, QStringList { c.opened });
        EXPECT_TRUE(other.requests.isEmpty()) << other.requests.at(0).target.constData();
        EXPECT_EQ(w.newsView()->url().path(), s("/news/asking"));
    }
}

TEST_F(News, OnlyTheAddressTheUsersActionChoseLeavesForTheBrowser)
{
    // A page with plain text, a link, two forms and a frame, all to another server of this machine (%1),
    // whose script (each case's) goes on its own after a while, the way a page can after the user's input.
    // Each case waits until the view has been asked for every address in attempts (the page has tried to
    // go there, or the user's action has), and then for the engine to have answered whatever the program
    // asked the page since, before it looks at what went to the desktop.
    testsupport::FakeService other;
    const QByteArray o = other.origin().toLatin1();
    service.answer("/news/moved", FakeReply { .status = 302, .headers = { { "Location", o + "/moved" } } });
    // A frame of the news that is all one link to the top window.
    service.answer("/news/frame",
        FakeReply { .status = 200,
            .body = "<html><body><a href='" + o
                + "/framed' target=_top onmousemove=\"parent.over = 'frame'\" "
                  "style='position:fixed; left:0; top:0; width:100%; "
                  "height:100%'>framed</a></body></html>" });
    enum class Input { None, Click, Down, Return };
    // Shared by every case's script. The page notes which element the pointer is over (for clickOn).
    const QByteArray shared
        = "var over = ''; addEventListener('mousemove', function(e) { over = e.target.id; });"
          "function later(f) { setTimeout(f, 200); }"
          "function goLater() { later(function() { location.href = '%1/timer'; }); }"
          "var link = document.getElementById('link'), form = document.getElementById('form');";
    const struct {
        const char* name;
        QByteArray script;
        Input input;
        const char* on; // the element clicked, or the one that has the focus before a key, by id
        QList<QByteArray> attempts;
        QStringList opened;
    } cases[] = {
        { "a page going elsewhere by itself", "goLater()", Input::None, "", { "%1/timer" }, {} },
        { "a page going elsewhere after a click on plain text", "addEventListener('click', goLater)",
            Input::Click, "text", { "%1/timer" }, {} },
        { "a page going elsewhere after a Down key", "addEventListener('keydown', goLater)", Input::Down, "",
            { "%1/timer" }, {} },
        { "a window the page opens on a click on plain text",
            "addEventListener('click', function() { window.open('%1/window'); })", Input::Click, "text",
            { "%1/window" }, {} },
        { "a link the page clicks after a click on plain text",
            "addEventListener('click', function(e) { if (e.isTrusted) later(function() { link.click(); }); "
            "})",
            Input::Click, "text", { "%1/link?a=1#part" }, {} },
        { "a form the page sends after a click on plain text",
            "addEventListener('click', function() { later(function() { form.submit(); }); })", Input::Click,
            "text", { "%1/sent?" }, {} },
        { "a form the page sends after a click in its field",
            "addEventListener('click', function() { later(function() { form.submit(); }); })", Input::Click,
            "field", { "%1/sent?" }, {} },
        { "a form the user sends that the page sends elsewhere",
            "form.onsubmit = function(e) { e.preventDefault(); location.href = '%1/instead'; }", Input::Click,
            "send", { "%1/instead" }, {} },
        { "a link clicked", "addEventListener('click', goLater)", Input::Click, "link",
            { "%1/link?a=1#part", "%1/timer" }, { "%1/link?a=1#part" } },
        { "a link clicked that the page goes to again",
            "addEventListener('click', function() { later(function() { location.href = link.href; }); })",
            Input::Click, "link", { "%1/link?a=1#part", "%1/link?a=1#part" }, { "%1/link?a=1#part" } },
        { "a link clicked whose page goes elsewhere first",
            "link.onclick = function() { location.href = '%1/first'; }; addEventListener('click', goLater)",
            Input::Click, "link", { "%1/link?a=1#part", "%1/timer" }, { "%1/link?a=1#part" } },
        { "Return on the focused link", "link.focus(); addEventListener('keydown', goLater)", Input::Return,
            "link", { "%1/link?a=1#part", "%1/timer" }, { "%1/link?a=1#part" } },
        { "a form sent with its button", "addEventListener('click', goLater)", Input::Click, "send",
            { "%1/sent?", "%1/timer" }, { "%1/sent?q=word" } },
        { "a form sent with Return in its field",
            "document.getElementById('field').focus(); addEventListener('keydown', goLater)", Input::Return,
            "field", { "%1/sent?", "%1/timer" }, { "%1/sent?q=word" } },
        { "a form sent to be posted", "", Input::Click, "post", { "%1/posted" }, { "%1/posted" } },
        { "a mail link clicked", "link.href = 'mailto:news@kavelin.invalid'", Input::Click, "link",
            { "mailto:news@kavelin.invalid" }, { "mailto:news@kavelin.invalid" } },
        // The news service's own redirect is not what the user clicked: the window stays, nothing opens.
        { "a news link the service redirects elsewhere", "link.href = '/news/moved'", Input::Click, "link",
            { "%1/moved" }, {} },
        { "a link in a frame of the news clicked", "", Input::Click, "frame", { "%1/framed" },
            { "%1/framed" } },
    };
    const QByteArray content
        = "<html><body><p id=text style='font-size:30px'>Plain news text.</p>"
          "<p><a id=link href='%1/link?a=1#part' style='font-size:30px'>A link</a></p>"
          "<form id=form action='%1/sent'><input id=field name=q value=word>"
          "<button id=send>Send</button></form>"
          "<form method=post action='%1/posted'><button id=post name=p value=1>Post</button></form>"
          "<iframe id=frame src='/news/frame' style='width:200px; height:100px'></iframe>";
    const auto withOrigin = [&](QByteArray text) { return text.replace("%1", o); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.calls.clear();
        QStringList asked;
        online::NewsWindow& w = showPage("choosing",
            withOrigin(content + "<script>" + shared + c.script + "</script></body></html>"),
            [&asked](online::NewsWindow& window) {
                const auto filter = window.newsView()->cancelLoad;
                window.newsView()->cancelLoad = [&asked, filter](const QUrl& url) {
                    asked << url.toString(QUrl::FullyEncoded);
                    return filter(url);
                };
            });
        ASSERT_TRUE(uitest::bringToFront(&w));
        QWidget* input = engineInput(w);
        input->setFocus();
        const QString focused = c.input == Input::Click ? QString() : QString::fromLatin1(c.on);
        ASSERT_TRUE(spinUntil([&] {
            return evaluate(w, s("document.hasFocus()")).toBool()
                && (focused.isEmpty() || evaluate(w, s("document.activeElement.id")).toString() == focused);
        }));

        switch (c.input) {
        case Input::None:
            break;
        case Input::Click:
            clickOn(w, s(c.on));
            break;
        case Input::Down:
            QTest::keyClick(input, Qt::Key_Down);
            break;
        case Input::Return:
            QTest::keyClick(input, Qt::Key_Return);
            break;
        }

        ASSERT_TRUE(spinUntil([&] {
            for (const QByteArray& attempt : c.attempts) {
                const QString start = QString::fromLatin1(withOrigin(attempt));
                const auto startsAsAttempt = [&](const QString& a) { return a.startsWith(start); };
                if (std::count_if(asked.begin(), asked.end(), startsAsAttempt) < c.attempts.count(attempt))
                    return false;
            }
            return true;
        })) << asked.join(u' ').toStdString();
        // A round trip to the program's script world of the page: whatever the view asked it before has
        // been answered.
        evaluate(w, s("0"), QWebEngineScript::ApplicationWorld);

        QStringList opened;
        for (const auto& call : std::as_const(desktop.calls))
            opened << call.targets;
        QStringList expected;
        for (const QString& url : c.opened)
            expected << QString::fromLatin1(withOrigin(url.toLatin1()));
        EXPECT_EQ(opened.join(u' ').toStdString(), expected.join(u' ').toStdString());
        EXPECT_TRUE(other.requests.isEmpty()) << other.requests.at(0).target.constData();
        EXPECT_TRUE(dialogs.fake->messages.isEmpty()) << shownTexts().join(u' ').toStdString();
    }
}

TEST_F(News, APageThatCannotBeLoadedIsOneErrorAndTheWindowStays)
{
    service.close();
    app::kavelinApp().tarnwickNews();
    ASSERT_TRUE(spinUntil([&] { return !dialogs.fake->messages.isEmpty(); }));
    const QString start
        = core::multilingual::getString(s("NewsConnectionError"), s("@@")).section(s("@@"), 0, 0);
    EXPECT_TRUE(shownTexts().at(0).startsWith(start)) << shownTexts().at(0).toStdString();
    EXPECT_TRUE(online::newsWindowExists());
    EXPECT_TRUE(online::newsWindow().isVisible());
    // The dialog is all: the view shows no error page of the engine's with its own words and codes.
    auto* view = online::newsWindow().newsView()->findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    std::optional<QString> text;
    view->page()->toPlainText([&](const QString& t) { text = t; });
    ASSERT_TRUE(spinUntil([&] { return text.has_value(); }));
    EXPECT_EQ(text->trimmed(), QString()) << text->toStdString();
    EXPECT_EQ(dialogs.fake->messages.size(), 1) << shownTexts().join(u' ').toStdString();
}

TEST_F(News, TheWindowKeepsItsSizeRulesAndAloneOffersFullScreen)
{
    service.answer("/news", FakeReply { .status = 200, .body = page("sizes") });
    app::kavelinApp().tarnwickNews();
    online::NewsWindow& w = shownWindow();
    EXPECT_EQ(w.size(), QSize(830, 600));
    EXPECT_EQ(w.minimumSize(), QSize(830, 300));
    w.resize(600, 100);
    EXPECT_EQ(w.size(), QSize(830, 300));
    // Never remembered: the next window opens at the design size again.
    w.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app::kavelinApp().tarnwickNews();
    EXPECT_EQ(shownWindow().size(), QSize(830, 600));
    EXPECT_EQ(app::kavelinApp().preferences()->windowMenuWindowWidth, 0);

    QAction* fullScreen = uitest::menuBar()->item(s("FileCloseWindow"));
    ASSERT_NE(fullScreen, nullptr);
    fullScreen = uitest::menuBar()->item(s("WindowEnterFullscreen"));
    ASSERT_TRUE(uitest::bringToFront(&online::newsWindow()));
    uitest::menuBar()->updateMenu();
    EXPECT_TRUE(fullScreen->isEnabled());
    fullScreen->trigger();
    EXPECT_TRUE(online::newsWindow().isFullScreen());
    fullScreen->trigger();
    EXPECT_FALSE(online::newsWindow().isFullScreen());

    ui::PreferencesWindow& prefs = ui::preferencesWindow();
    ASSERT_TRUE(uitest::bringToFront(&prefs));
    uitest::menuBar()->updateMenu();
    EXPECT_FALSE(fullScreen->isEnabled());
    prefs.close();
}

TEST_F(News, TheEditMenuEditsThePageWhileItHasTheFocus)
{
    service.answer("/news", FakeReply { .status = 200, .body = page("hello from the news") });
    app::kavelinApp().tarnwickNews();
    online::NewsWindow& w = shownWindow();
    ASSERT_TRUE(spinUntil([&] { return loaded.size() == 1; }));
    ASSERT_TRUE(uitest::bringToFront(&w));
    w.newsView()->setFocus();
    ASSERT_TRUE(spinUntil([&] {
        return QApplication::focusWidget() && w.newsView()->isAncestorOf(QApplication::focusWidget());
    }));
    QGuiApplication::clipboard()->setText(s("before"));
    uitest::menuBar()->item(s("EditSelectAll"))->trigger();
    QTest::qWait(100);
    uitest::menuBar()->item(s("EditCopy"))->trigger();
    EXPECT_TRUE(spinUntil(
        [] { return QGuiApplication::clipboard()->text().contains(s("hello from the news")); }, 5000))
        << QGuiApplication::clipboard()->text().toStdString();
}

TEST(NewsAddress, TheShippedNewsAddressesLieUnderTheNewsPrefixAndHoldAQuery)
{
    useServiceOrigin({});
    for (const char* language : { "01 en", "02 de" }) {
        loadShippedLanguage(language);
        const QString url = core::multilingual::languageText("NewsUrl");
        EXPECT_TRUE(url.startsWith(online::services::newsPrefix())) << language << ": " << url.toStdString();
        // The program appends its parameters with "&".
        EXPECT_TRUE(url.contains(QLatin1Char('?'))) << language;
        EXPECT_EQ(online::NewsConnection::pageAddress().toString(), url + s("&system=linux")) << language;
    }
    EXPECT_EQ(online::services::newsPrefix(), s("https://news.kavelin.invalid/news"));
    useServiceOrigin(s("http://127.0.0.1:8123"));
    EXPECT_EQ(online::services::newsPrefix(), s("http://127.0.0.1:8123/news"));
    EXPECT_EQ(online::NewsConnection::checkAddress().toString(),
        s("http://127.0.0.1:8123/news?lang=de&system=linux&check=1"));
    useServiceOrigin(QString::fromLatin1(ClosedPort));
}
