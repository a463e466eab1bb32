#include "ui/MainWindow.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "engine/Task.h"
#include "operations/Requests.h"
#include "ui/MainMenu.h"
#include "ui/OperationsListWidget.h"
#include "ui/ProgressBar.h"
#include "ui/ToolBar.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace ui {

namespace {

QPointer<MainWindow> g_main;

// The footer strip below the list that holds the status line.
constexpr int FooterHeight = 24;

// The window's content: the list above the footer, the status line across the footer.
class MainContent : public QWidget {
public:
    MainContent(QWidget* parent)
        : QWidget(parent)
    {
    }
    QWidget* list = nullptr;
    QLabel* status = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        const int w = width(), h = height();
        if (list) list->setGeometry(0, 0, w, h - FooterHeight);
        // 65 to either side keeps the centred text centred in the window.
        if (status) status->setGeometry(65, h - FooterHeight - 1, w - 130, 25);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette system = QGuiApplication::palette();
        const QPixmap footer = app::picFooter();
        const int footerHeight = footer.isNull() ? FooterHeight : footer.height();
        const int top = height() - footerHeight;
        if (desktop::darkAppearance()) {
            // A one-point line in the frame colour along the footer's top edge.
            p.fillRect(rect(), system.color(QPalette::Window));
            p.fillRect(0, top, width(), 1, system.color(QPalette::Mid));
        } else if (!footer.isNull()) {
            p.drawPixmap(QRect(0, top, width(), footerHeight), footer, footer.rect());
        } else {
            p.fillRect(0, top, width(), footerHeight, system.color(QPalette::Window));
        }
    }
};
using core::multilingual::languageText;

} // namespace

MainWindow& mainWindow()
{
    if (!g_main) g_main = new MainWindow();
    return *g_main;
}

bool mainWindowExists()
{
    return !g_main.isNull();
}

MainWindow::MainWindow()
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (auto* menu = MainMenu::installed()) setMenuBar(menu);

    auto* content = new MainContent(this);
    content->setObjectName(QStringLiteral("mainContent"));
    m_operationsWidget = new OperationsListWidget(content);
    m_operationsWidget->setObjectName(QStringLiteral("operationsWidget"));
    content->list = m_operationsWidget;

    // The status line: the operations count, centred, in the system's small font.
    m_statusLine = new QLabel(content);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setAlignment(Qt::AlignCenter);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setTextInteractionFlags(Qt::NoTextInteraction);
    m_statusLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_statusLine->setFont(desktop::smallSystemFont());
    content->status = m_statusLine;
    setCentralWidget(content);

    m_toolBar = new ToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    // Only the list takes drops; the footer and the toolbar do not.
    m_operationsWidget->setAcceptDrops(true);
    connect(m_operationsWidget, &OperationsListWidget::statusChanged, m_statusLine, &QLabel::setText);
    connect(m_operationsWidget, &OperationsListWidget::filesDropped, this,
        [this](const platform::ItemList& items) {
            // The drop has been accepted; the requests (with their sheets) run after it has ended.
            QTimer::singleShot(0, this, [this, items] { onFilesDropped(items); });
        });
    addMenuHandlers();

    // The design size is the content's: the menu bar and the toolbar come on top of it.
    const int chrome
        = (menuWidget() ? menuWidget()->sizeHint().height() : 0) + m_toolBar->sizeHint().height();
    resize(750, 350 + chrome);
    setMinimumSize(500, 250 + chrome);
    setMaximumSize(32000, 32000);
}

MainWindow::~MainWindow() = default;

void MainWindow::showWindow()
{
    bringToFront();
}

void MainWindow::onOpen()
{
    setWindowTitle(core::appName());
    if (windowMenuItem()) windowMenuItem()->setText(desktop::literalText(windowTitle()));
    app::kavelinApp().setMainWindowOpen(true);
    applyStatusColour();
    m_operationsWidget->updateStatus();
}

void MainWindow::onClose()
{
    app::kavelinApp().setMainWindowOpen(false);
    // The program never runs on without its main window.
    app::kavelinApp().requestQuit(false);
}

std::unique_ptr<engine::ProgressBarControl> MainWindow::getNewBar()
{
    // A child of the list rather than of the window, so the list's coordinates place it: the menu bar
    // and the toolbar lie above the list inside the window.
    auto bar = std::make_unique<ProgressBar>(m_operationsWidget);
    bar->setGeometry(36, -57, width() - 72, 12);
    bar->setMaximum(0);
    bar->setValue(0);
    bar->show();
    return bar;
}

void MainWindow::applyStatusColour()
{
    // The same grey in both appearances would be unreadable on a dark window: there the text colour,
    // dimmed, takes its place.
    QColor colour(0x53, 0x53, 0x53);
    if (desktop::darkAppearance()) {
        colour = QGuiApplication::palette().color(QPalette::WindowText);
        colour.setAlphaF(0.7);
    }
    QPalette p = m_statusLine->palette();
    p.setColor(QPalette::WindowText, colour);
    m_statusLine->setPalette(p);
}

void MainWindow::refresh()
{
    m_toolBar->refreshTools();
    applyStatusColour();
    update();
    if (QWidget* c = centralWidget()) c->update();
    m_operationsWidget->update();
    m_statusLine->update();
}

bool MainWindow::onCancelClose()
{
    if (m_operationsWidget->info.isEmpty()) return false;
    desktop::beep();
    desktop::MessageRequest r;
    r.parent = this;
    r.icon = desktop::MessageIcon::Caution;
    r.actionButton = languageText("ButtonQuit");
    r.cancelButton = languageText("ButtonCancel");
    r.message = languageText("MainCancelQuitMessage");
    r.explanation = languageText("MainCancelQuitExplanation");
    if (desktop::dialogs().message(r) != desktop::MessageAnswer::Action) return true;
    // Every task is told to stop, its running step too, so its partial output goes to the trash while
    // the quit waits for the workers.
    const auto rows = m_operationsWidget->info;
    for (const auto& row : rows)
        if (auto thread = row->taskThread.lock()) thread->cancel();
    return false;
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Closing the main window is quitting: the quit runs its question and sequence first, and closes
    // this window itself at its end.
    if (!app::kavelinApp().isQuitting()) {
        e->ignore();
        app::kavelinApp().requestQuit(true);
        return;
    }
    ListedWindow::closeEvent(e);
}

QMenu* MainWindow::createPopupMenu()
{
    // No menu to hide the toolbar on a right click: the Window menu does that.
    return nullptr;
}

void MainWindow::onEnableMenuItems()
{
    auto* menu = MainMenu::installed();
    if (!menu) return;
    for (const char* name : { "FileCutFolder", "FileCompressFiles", "FileCompressFolder" })
        if (QAction* a = menu->item(QLatin1String(name))) a->setEnabled(true);
    if (QAction* a = menu->item(QStringLiteral("WindowHideToolbar")))
        a->setText(desktop::literalText(
            languageText(toolbarVisible() ? "MenuWindowHideToolbar" : "MenuWindowHideToolbarShow")));
}

bool MainWindow::toolbarVisible() const
{
    return m_toolbarShown;
}

void MainWindow::toggleToolbar()
{
    // The toolbar slides in or out by its height; the state it is going to counts from the start, so
    // the menu item and a second command see it at once.
    m_toolbarShown = !m_toolbarShown;
    if (!m_toolbarSlide) {
        m_toolbarSlide = new QPropertyAnimation(m_toolBar, "maximumHeight", this);
        m_toolbarSlide->setDuration(150);
        connect(m_toolbarSlide, &QPropertyAnimation::finished, this, [this] {
            if (!m_toolbarShown) m_toolBar->hide();
            m_toolBar->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    m_toolbarSlide->stop();
    const int full = m_toolBar->sizeHint().height();
    const int from = m_toolBar->isVisible() ? m_toolBar->height() : 0;
    if (m_toolbarShown) {
        m_toolBar->setMaximumHeight(from);
        m_toolBar->show();
    }
    m_toolbarSlide->setStartValue(from);
    m_toolbarSlide->setEndValue(m_toolbarShown ? full : 0);
    m_toolbarSlide->start();
}

void MainWindow::addMenuHandlers()
{
    auto* menu = MainMenu::installed();
    if (!menu) return;
    auto add = [this, menu](const char* name, void (MainWindow::*method)()) {
        menu->addWindowHandler(this, QLatin1String(name), [this, method] {
            (this->*method)();
            return true;
        });
    };
    menu->addCloseWindowHandler(this);
    add("FileCutFiles", &MainWindow::cutFiles);
    add("FileGlueFiles", &MainWindow::glueFiles);
    add("FileCompressFiles", &MainWindow::compressFiles);
    add("FileCompressFolder", &MainWindow::compressFolder);
    add("FileCutFolder", &MainWindow::cutFolder);
    add("WindowHideToolbar", &MainWindow::toggleToolbar);
}

namespace {

// The chooser's items in the order the dialog gives them; none when cancelled.
platform::ItemList chooseFiles(QWidget* parent, bool several, const QStringList& filters)
{
    desktop::FileRequest r;
    r.parent = parent;
    r.multiple = several;
    r.nameFilters = filters;
    platform::ItemList items;
    for (const QString& path : desktop::dialogs().openFiles(r))
        items.append(platform::Item::fromUserPath(path));
    return items;
}

platform::Item chooseFolder(QWidget* parent)
{
    desktop::FileRequest r;
    r.parent = parent;
    const QString path = desktop::dialogs().chooseFolder(r);
    return path.isEmpty() ? platform::Item() : platform::Item::fromUserPath(path);
}

} // namespace

void MainWindow::cutFiles()
{
    const platform::ItemList items = chooseFiles(this, true, {});
    if (!items.isEmpty()) operations::requests().cutFiles(items);
}

void MainWindow::compressFiles()
{
    const platform::ItemList items = chooseFiles(this, true, {});
    if (!items.isEmpty()) operations::requests().compressFiles(items);
}

void MainWindow::glueFiles()
{
    // Part files and zip archives in one filter, offering what a glue takes: a part is any name whose
    // last field is three digits (the cutter goes on past the declared .050), an archive ends in ".zip"
    // exactly (the dialog compares case-sensitively).
    const QString filter = core::multilingual::languageText("MainGlueFilesFilter")
        + QStringLiteral(" (*.[0-9][0-9][0-9] ") + core::filetypes::zip().nameFilters().join(QLatin1Char(' '))
        + QLatin1Char(')');
    const platform::ItemList items = chooseFiles(this, false, { filter });
    if (!items.isEmpty()) operations::requests().glueFile(items.first());
}

void MainWindow::cutFolder()
{
    const platform::Item folder = chooseFolder(this);
    if (!folder.isNull()) operations::requests().cutFiles({ folder });
}

void MainWindow::compressFolder()
{
    const platform::Item folder = chooseFolder(this);
    if (!folder.isNull()) operations::requests().compressFiles({ folder });
}

void MainWindow::onFilesDropped(const platform::ItemList& items)
{
    operations::requests().glueOrCut(items);
}

} // namespace ui
