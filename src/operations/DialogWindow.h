#pragma once
// A window that is shown modally and returns the button that ended it.
//
// A subclass builds its controls in its constructor and names its two buttons in openDialog(). Opening
// runs once per window, when it is first shown: openDialog(), then the action button gets the "ButtonOK"
// caption and the cancel button the "ButtonCancel" caption (each linked to this window), then
// changeButtonCaption() may replace any caption. The action button is the default button: Return presses it
// (and nothing when it is disabled), Escape presses the cancel button, and closing the window through the
// window manager ends it without a button.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <functional>

namespace operations {

class DialogWindow;

// A sheet's heading, which holds file names: too long for its width it loses its middle, as the names in
// the list do, and shows the whole text as its tool tip.
class DialogHeading : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The text as drawn: the whole text, or its ends around an ellipsis.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
};

class DialogButton : public QPushButton {
    Q_OBJECT
public:
    explicit DialogButton(QWidget* parent = nullptr);

    // The window whose action() a click reaches; set by the window's opening for its two buttons.
    DialogWindow* dialogWindow = nullptr;
    // Optional: runs first on a click; true takes the click, so the window is not told.
    std::function<bool()> actionHandler;

    // Runs actionHandler; a subclass may take clicks itself instead. True: the click is taken.
    virtual bool action();

    // What a click does: action(), else the window's action(this). A click that neither takes nor can
    // pass on (no window) is a programming fault and throws std::logic_error.
    void onAction();
};

class DialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit DialogWindow(QWidget* parent = nullptr);
    ~DialogWindow() override;

    DialogButton* actionButton = nullptr;
    DialogButton* cancelButton = nullptr;

    // Ends the modal loop with button as the answer: the window is hidden, not closed.
    virtual void action(DialogButton* button);

    // Shows the window application-modal and waits until it is hidden or closed; answers the button
    // that ended it, null when none did (closed, or the window was deleted meanwhile).
    DialogButton* showModal();
    // The same as a window-modal dialog over parent (which becomes the window's parent); a null parent
    // shows it application-modal without a parent.
    DialogButton* showModalWithin(QWidget* parent);

    // The button that ended the last show; null on a new window and while it is shown.
    DialogButton* pressedButton() const { return m_pressed; }

protected:
    // The subclass names actionButton and cancelButton here (either may stay null).
    virtual void openDialog() { }
    // Runs after the standard captions are set: the place for captions of the window's own.
    virtual void changeButtonCaption() { }
    // A language text made fit for a button: "&" shows as itself instead of marking a shortcut.
    static QString buttonCaption(const QString& key);
    // A label of one line of plain text at frame: texts of sheets hold file names, never markup.
    static QLabel* newLabel(
        QWidget* parent, const char* name, const QRect& frame, Qt::Alignment align = Qt::AlignLeft);
    // The sheet's heading at frame: text, bold and centred (a DialogHeading).
    static QLabel* newHeading(QWidget* parent, const char* name, const QRect& frame, const QString& text);

    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    static QLabel* setUpLabel(QLabel* label, const char* name, const QRect& frame, Qt::Alignment align);
    void runOpen();
    void refuseNestedShow() const;
    DialogButton* runModal();

    DialogButton* m_pressed = nullptr;
    bool m_opened = false;
    bool m_inModal = false;
};

// The window sheets are shown over: the main window when there is one.
QWidget* sheetParent();

// The one instance of a sheet: made on first use, destroyed by close(), so the next use makes a new one.
template <class Sheet> class SheetInstance {
public:
    // The sheet, made with args after its parent when there is none: a sheet that exists keeps what it
    // was made with.
    template <class... Args> Sheet& get(const Args&... args)
    {
        if (!m_sheet) m_sheet = new Sheet(sheetParent(), args...);
        return *m_sheet;
    }
    bool exists() const { return !m_sheet.isNull(); }
    // Closes the sheet; it is deleted once control is back in the event loop, since the caller may still
    // be inside one of its handlers.
    void close()
    {
        Sheet* sheet = m_sheet;
        m_sheet = nullptr;
        if (!sheet) return;
        sheet->close();
        sheet->deleteLater();
    }

private:
    QPointer<Sheet> m_sheet;
};

} // namespace operations
