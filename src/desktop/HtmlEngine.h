#pragma once
// The seam between the web view and the web engine behind it. The engine lives in a module of its own
// that the program loads when the first view is made, so that nothing of the engine is mapped, relocated
// or started at the program's start. Plain virtual functions and std::function only: nothing here needs
// code from either side of the seam.
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace desktop {

struct HtmlEngineEvents {
    // Asked before anything is loaded: a page, a frame, or whatever a page asks for. True keeps the view
    // from loading it.
    std::function<bool(const QUrl&)> cancelLoad;
    // A page cancelLoad kept out of the view that the user's own action chose: the link the user clicked
    // or pressed Return on, or the form the user sent. At most one per action, in the few seconds after
    // it; never a page a script goes to by itself.
    std::function<void(const QUrl&)> followedAway;
    std::function<void(int code, const QString& message)> error;
    std::function<void(const QUrl&)> loaded;
};

class HtmlEngine {
public:
    enum class Edit { Cut, Copy, Paste, Clear, SelectAll };
    virtual ~HtmlEngine() = default;
    virtual QWidget* widget() = 0; // a child of the parent the engine was made for
    virtual void load(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual void edit(Edit command) = 0;
};

// The one function the module exports.
using HtmlEngineFactory = HtmlEngine* (*)(QWidget* parent, const HtmlEngineEvents& events);
inline constexpr char HtmlEngineFactoryName[] = "kavelin_create_html_engine";

} // namespace desktop
