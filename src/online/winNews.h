#pragma once
// The maker's news pages in a window of their own. Nothing off the news pages loads in the window, in
// any frame; links the user follows off them open in the browser (or mail program) and the window keeps
// its page.
#include "ui/claWindowMenuWindow.h"

namespace platform {
class HtmlView;
}

class winNews final : public claWindowMenuWindow {
    Q_OBJECT
public:
    winNews();

    platform::HtmlView* htmNews() const { return m_htmNews; }

    // True keeps the view from loading the address: it lies off the news pages. An address the user asked
    // for (userStarted: a link clicked, a form sent) then goes to the desktop; any other is dropped.
    bool htmNews_CancelLoad(const QUrl& url, bool userStarted);

protected:
    void Event_Open() override;
    bool Event_DontRememberSize() override { return true; }
    bool FullScreenButton() const override { return true; }

private:
    void htmNews_Error(int code, const QString& message);
    void AddMenuHandlers();
    platform::HtmlView* m_htmNews = nullptr;
};

// The open news window, or a new one when none is open (shown by the caller).
winNews& NewsWindow();
bool NewsWindowExists();
