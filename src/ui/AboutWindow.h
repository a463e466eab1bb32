#pragma once
// The about window: the program's icon, name, what it does, its version and the maker's web site. A
// modeless dialog without an entry in the Window menu; at most one is open.
#include <QWidget>

class QLabel;

namespace ui {

class LinkLabel;

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    AboutWindow();
    ~AboutWindow() override;

    QWidget* appIconView() const { return m_appIconView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* explanationLabel() const { return m_explanationLabel; }
    QLabel* copyrightLabel() const { return m_copyrightLabel; }
    LinkLabel* makerSiteLink() const { return m_makerSiteLink; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void onOpen();
    void addMenuHandlers();
    QWidget* m_appIconView = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_explanationLabel = nullptr;
    QLabel* m_copyrightLabel = nullptr;
    LinkLabel* m_makerSiteLink = nullptr;
    bool m_opened = false;
};

// The open about window, or a new one, opened and shown, when none is open.
AboutWindow& aboutWindow();
bool aboutWindowExists();
// Whether an about window has opened and not closed yet.
bool aboutWindowOpen();

} // namespace ui
