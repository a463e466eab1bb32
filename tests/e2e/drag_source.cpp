// A stand-in for a file manager in the end-to-end runs: a small window that starts dragging files as
// soon as the mouse is pressed on it.
//
//   kavelin-drag-source X Y FILE...
//
// The window shows at X, Y (screen coordinates; no window manager moves it). A press of the left button
// starts a drag whose data holds the files as URLs (text/uri-list), as a file manager offers them. When
// the drag has ended the program prints "dropped" or "refused"; it exits with 1 at once after a refusal,
// with 0 once the target has taken the data of a drop.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls)
        : m_urls(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag source"));
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::darkCyan);
        setPalette(p);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || m_started) return;
        m_started = true;
        QPointer<QDrag> drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        // A file manager offers copy, move and link; the target picks.
        const Qt::DropAction action
            = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const bool dropped = action != Qt::IgnoreAction;
        std::printf("%s\n", dropped ? "dropped" : "refused");
        std::fflush(stdout);
        if (!dropped) {
            QTimer::singleShot(0, qApp, [] { QApplication::exit(1); });
            return;
        }
        // The drop is not over when exec() returns: the target still fetches the data from this program
        // and then says it has finished, which is when Qt deletes the drag. Until then the program must
        // stay. A target that never answers ends the run after a while.
        if (!drag) {
            QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
            return;
        }
        connect(drag, &QObject::destroyed, qApp, [] { QApplication::exit(0); });
        QTimer::singleShot(20000, qApp, [] { QApplication::exit(0); });
    }

private:
    QList<QUrl> m_urls;
    bool m_started = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s X Y FILE...\n", argv[0]);
        return 2;
    }
    QList<QUrl> urls;
    for (qsizetype i = 3; i < args.size(); ++i)
        urls.append(QUrl::fromLocalFile(QFileInfo(args.at(i)).absoluteFilePath()));

    DragSource window(urls);
    window.setGeometry(args.at(1).toInt(), args.at(2).toInt(), 120, 80);
    window.show();
    return app.exec();
}
