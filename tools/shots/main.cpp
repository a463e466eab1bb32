// kavelin-shots OUTDIR: pictures of the main window for the documentation, in the light and the dark
// appearance (main-light.png, main-dark.png), and of the preferences and about windows (preferences.png,
// about.png). The window has its design size and three rows as running
// tasks show them: a cut, a compress and a glue waiting for a part that is still downloading. The rows
// are made the way the requests make them, without tasks behind them, so every picture is the same.
// Then, in English and in German, the main window with a name too long for its row (main-long-en.png,
// main-long-de.png) and the cut sheet of a file to be packed first (cut-en.png, cut-de.png).
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "operations/CutSheet.h"
#include "ui/AboutWindow.h"
#include "ui/AppSetup.h"
#include "ui/MainWindow.h"
#include "ui/OperationsListWidget.h"
#include "ui/PreferencesWindow.h"
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWindow>
#include <cstdio>

namespace {

// Serves the event loop for ms milliseconds, so that layouts, palette changes and repaints are done.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

// A dark palette in Fusion's manner: light text on dark grey, the highlight in blue.
QPalette darkPalette()
{
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2A, 0x2A, 0x2A);
    const QColor text(0xF0, 0xF0, 0xF0);
    const QColor disabled(0x7F, 0x7F, 0x7F);
    const QColor highlight(0x2A, 0x82, 0xDA);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x25));
    p.setColor(QPalette::Dark, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Shadow, Qt::black);
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
}
using core::multilingual::languageText;

// The three rows, with the names, status texts, progress and pictures their requests and tasks give them.
// A task's bar counts a thousand per step.
void addRows(ui::OperationsListWidget& list)
{
    list.addInfo(QStringLiteral("holiday-video.mkv"), 1000, 410,
        languageText("MainStatusCreatingPart", QStringLiteral("3")), engine::RowIcon::Cut, nullptr);
    list.addInfo(QStringLiteral("Wedding photos"), 1000, 700, languageText("MainStatusPackZip"),
        engine::RowIcon::Compress, nullptr);
    list.addInfo(QStringLiteral("lecture-recording.mp4"), 1000, 570,
        languageText("MainStatusWaiting", QStringLiteral("5")), engine::RowIcon::Glue, nullptr);
}

// The rows again, the first with a name far longer than its row.
void addRowsWithALongName(ui::OperationsListWidget& list)
{
    while (!list.info.isEmpty())
        list.info.last()->closeRow();
    list.addInfo(
        QStringLiteral("Family holiday 2025 - the complete unedited recordings from all three cameras, "
                       "day one to day fourteen (final cut).mkv"),
        1000, 410, languageText("MainStatusCreatingPart", QStringLiteral("3")), engine::RowIcon::Cut,
        nullptr);
    list.addInfo(QStringLiteral("Wedding photos"), 1000, 700, languageText("MainStatusPackZip"),
        engine::RowIcon::Compress, nullptr);
}

bool save(QWidget& window, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    if (window.grab().save(path, "PNG")) {
        std::printf("%s\n", QFile::encodeName(path).constData());
        return true;
    }
    std::fprintf(stderr, "kavelin-shots: cannot write %s\n", QFile::encodeName(path).constData());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: kavelin-shots OUTDIR\n", stderr);
        return 64;
    }
    const QString outName = QString::fromLocal8Bit(argv[1]);

    // Drawn off the screen: the pictures are taken from the widgets, not from a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char* qargv[] = { argv[0], nullptr };
    app::KavelinApp app(qargc, qargv);
    // Fusion with its own light palette, so the pictures do not depend on the desktop they were made on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(QApplication::style()->standardPalette());

    const QDir out(QDir::current().absoluteFilePath(outName));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "kavelin-shots: cannot make %s\n", QFile::encodeName(out.path()).constData());
        return 1;
    }

    // The program's own start-up in the parts the window needs, in English and with the default
    // preferences (never saved: the start-up that would save them does not run).
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_RESOURCES)));
    ui::doInstallUserInterface();
    app.onNewDocument();
    app.replacePreferences(std::make_unique<core::Preferences>());
    app.preferences()->language = QStringLiteral("01 en");
    if (!app.loadLanguage(core::multilingualFolder(), app.preferences()->language)) return 1;

    ui::MainWindow& window = ui::mainWindow();
    window.showWindow();
    settle(100);
    addRows(window.operationsWidget());
    settle(200);
    if (!save(window, out, QStringLiteral("main-light.png"))) return 1;

    // The other two windows as they open, with the default preferences.
    ui::PreferencesWindow& preferences = ui::preferencesWindow();
    preferences.show();
    settle(100);
    if (!save(preferences, out, QStringLiteral("preferences.png"))) return 1;
    preferences.close();
    ui::AboutWindow& about = ui::aboutWindow();
    // The name comes from the executable, which here is this tool.
    about.nameLabel()->setText(QStringLiteral("Kavelin"));
    settle(100);
    if (!save(about, out, QStringLiteral("about.png"))) return 1;
    about.close();
    settle(50);

    // The appearance follows the application's palette: the change rebuilds the toolbar with the white
    // pictures and repaints the window.
    QApplication::setPalette(darkPalette());
    settle(200);
    if (!save(window, out, QStringLiteral("main-dark.png"))) return 1;

    // Per language: the long name, and the cut sheet as a cut request shows it for a 3 GB film with
    // packing ticked.
    QApplication::setPalette(QApplication::style()->standardPalette());
    for (const char* language : { "01 en", "02 de" }) {
        if (!app.loadLanguage(core::multilingualFolder(), QLatin1String(language))) return 1;
        const QString code = QString::fromLatin1(language).section(QLatin1Char(' '), 1);
        app.onAppearanceChanged(); // the toolbar's captions in the new language
        addRowsWithALongName(window.operationsWidget());
        settle(200);
        if (!save(window, out, QStringLiteral("main-long-%1.png").arg(code))) return 1;

        operations::CutSheet& cut
            = operations::cutWindow(languageText("CutTitle", QStringLiteral("holiday-video.mkv")));
        cut.setOffer({ qint64(3) * 1024 * 1024 * 1024 + 200 * 1024 * 1024 });
        // Ticked as the user ticks it: the sheet takes no packing choice from a request.
        cut.findChild<QCheckBox*>(QStringLiteral("compressCheck"))->setChecked(true);
        cut.show();
        settle(100);
        if (!save(cut, out, QStringLiteral("cut-%1.png").arg(code))) return 1;
        operations::closeCutWindow();
        settle(50);
    }

    // The rows go as the tasks would remove theirs, before the window and the application.
    auto& list = window.operationsWidget();
    while (!list.info.isEmpty())
        list.info.last()->closeRow();
    app.requestQuit(false);
    return 0;
}
