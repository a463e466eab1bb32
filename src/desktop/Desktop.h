#pragma once
// The desktop around the program: keyboard, alert sound, sounds, revealing and opening.
#include "platform/Item.h"
#include <QUrl>
#include <functional>

namespace desktop {

// The physical state of the Shift key at this moment.
bool shiftHeld();
void setShiftHeldTest(std::function<bool()> test);

// The desktop's alert sound. Any thread; sounds on the main thread.
void beep();

// Reveals items in the file manager (D-Bus FileManager1.ShowItems, else opens at most three parent
// folders). Any thread.
void showFiles(const platform::ItemList& items);
// Opens a file or folder in its default application. Any thread; runs on the main thread.
bool openFile(const QString& path);
// Opens an address in the browser; only http and https are opened.
bool openUrl(const QUrl& url);
// Opens a link the user followed in a web page: http and https in the browser, mailto in the mail program;
// nothing else.
bool openLink(const QUrl& url);

// Records instead of acting (tests): every reveal, open and alert sound goes to the recorder, on the
// main thread like the real action (a worker's call arrives through the main queue).
struct DesktopCall {
    QString kind; // "show", "open", "url", "beep" (no targets)
    QStringList targets;
};
void setDesktopRecorder(std::function<void(const DesktopCall&)> recorder); // empty restores real

// Dark appearance: the application palette's Window colour is darker than its WindowText colour.
bool darkAppearance();

} // namespace desktop
