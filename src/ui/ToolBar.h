#pragma once
// The main window's toolbar: glue, cut and compress, and at the far end the maker's news and web site.
// Refreshed whenever the appearance changes, so every button shows the picture made for it.
#include <QToolBar>

class QAction;

namespace ui {

class ToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit ToolBar(QWidget* parent = nullptr);

    // Gives the seven items the texts and pictures of this moment (making them the first time).
    void refreshTools();
    // A click on an item, dispatched by the item's name.
    void onAction(QAction* item);

    // The maker's web site, opened by the "Tarnwick" button (a build setting).
    static QString makerSiteUrl();

private:
    void onOpen();
};

} // namespace ui
