#pragma once
// Message boxes and file choosers behind a replaceable seam, so tests can answer them.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace desktop {

// A text from the language files for a button, menu item or check box: "&" shows as itself instead of
// marking a keyboard mnemonic.
QString literalText(QString text);

enum class MessageIcon { None, Note, Caution, Stop };

struct MessageRequest {
    QWidget* parent = nullptr; // window-modal over parent when set, else application-modal
    QString title;
    QString message; // bold first line
    QString explanation; // informative text
    QString details; // plain text the user can unfold under the message; empty: none
    MessageIcon icon = MessageIcon::Note;
    // Button texts are plain text (from the language files); the dialog doubles "&" so that it shows.
    QString actionButton; // default, answers Return
    QString cancelButton; // empty: not shown; answers Escape
    QString alternateButton; // empty: not shown
};
enum class MessageAnswer { Action, Cancel, Alternate, None };

struct FileRequest {
    QWidget* parent = nullptr;
    QString title;
    QString prompt; // a text shown in the dialog under the file list; empty: none
    QString actionButton; // caption of the accepting button; empty: the dialog's own
    QString folder; // start folder
    QStringList nameFilters; // Qt filter strings, matched case-sensitively and shown by name only;
                             // empty = any file
    bool multiple = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MessageAnswer message(const MessageRequest& r) = 0;
    virtual QStringList openFiles(const FileRequest& r) = 0; // empty when cancelled
    virtual QString chooseFolder(const FileRequest& r) = 0; // empty when cancelled
};

// The dialogs in use (the real Qt ones unless a test installed others). Main thread only.
Dialogs& dialogs();
void setDialogs(std::shared_ptr<Dialogs> d); // null restores the real ones

} // namespace desktop
