#pragma once
// Documents handed over one at a time (file arguments, a second launch) become one batch: each restarts a
// 100 ms single-shot timer (operations::Requests owns it), and when it runs out the batch in
// kavelinApp().openFiles() is handled at once: every file glued by itself when all of them can be glued,
// otherwise all of them cut in one request.
#include <QTimer>

namespace operations {

class FileOpenTimer : public QTimer {
    Q_OBJECT
public:
    explicit FileOpenTimer(QObject* parent);

    void onAction();
};

} // namespace operations
