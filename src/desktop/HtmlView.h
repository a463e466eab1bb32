#pragma once
// A view of web pages for the news window. The web engine behind it is loaded from its module only when
// the first view is made: the program starts without it, and the headless driver never loads it.
#include "desktop/HtmlEngine.h"
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

namespace desktop {

// Where the web engine comes from.
struct HtmlViewSetup {
    // The engine module; empty: "lib/kavelin-htmlview.so" beside the folder of the program. A program run
    // from outside its tree names the tree's module.
    QString modulePath;
};

// What the web engine needs before the application object exists: a shared OpenGL context, and, for a
// program run as root, no sandbox of its own (the engine refuses to start otherwise); and where its module
// lies. Sets only settings; it does not load the engine.
void prepareHtmlView(const HtmlViewSetup& setup = {});

class HtmlView : public QWidget {
    Q_OBJECT
public:
    explicit HtmlView(QWidget* parent = nullptr);
    ~HtmlView() override;

    // Asked for every address the view is about to load: the program's own loads, the pages the page goes
    // to (in itself or in a window it would open), its frames and everything it fetches. True keeps the
    // view from loading it (a page stays where it is).
    std::function<bool(const QUrl&)> cancelLoad;

    void loadURL(const QUrl& url);
    QUrl url() const;

    // The editing commands of the page, for the Edit menu.
    void cut();
    void copy();
    void paste();
    void clear();
    void selectAll();

signals:
    // A page could not be loaded: no connection, refused, or another failure the engine names. Also when
    // the engine itself cannot be loaded.
    void error(int code, const QString& message);
    // A page has been loaded and shown.
    void loaded(const QUrl& url);
    // The user's own action chose a page that cancelLoad keeps out of the view: a link clicked, or
    // followed with Return, or a form sent. At most one per action of the user's, and never a page a
    // script goes to by itself.
    void followedAway(const QUrl& url);

private:
    std::unique_ptr<HtmlEngine> m_engine;
    QString m_engineProblem;
};

} // namespace desktop
