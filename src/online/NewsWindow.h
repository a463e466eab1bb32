#pragma once
// The maker's news pages in a window of their own. Nothing off the news pages loads in the window, in
// any frame; links the user follows off them open in the browser (or mail program) and the window keeps
// its page.
#include "ui/ListedWindow.h"

namespace desktop {
class HtmlView;
}

namespace online {

class NewsWindow final : public ui::ListedWindow {
    Q_OBJECT
public:
    NewsWindow();

    desktop::HtmlView* newsView() const { return m_newsView; }

    // True keeps the view from loading the address: it lies off the news pages.
    bool onNewsLoadCancelled(const QUrl& url);
    // The user followed a link or sent a form off the news pages: the address goes to the desktop.
    void onNewsFollowedAway(const QUrl& url);

protected:
    void onOpen() override;
    bool onDontRememberSize() override { return true; }
    bool hasFullScreenButton() const override { return true; }

private:
    void onNewsError(int code, const QString& message);
    void addMenuHandlers();
    desktop::HtmlView* m_newsView = nullptr;
};

// The open news window, or a new one when none is open (shown by the caller).
NewsWindow& newsWindow();
bool newsWindowExists();

} // namespace online
