#pragma once
// One row of the operations list: a task's name, status, icons and its own progress bar. The worker
// never touches the user interface: it publishes the latest status and progress, and at most one update
// is queued for the main thread at a time. Closing the row is queued behind the last update.
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

namespace engine {

class Task;
class OperationsList;

// The picture a row shows for its kind of task; the window paints it in its light or dark variant.
enum class RowIcon { None, Glue, Cut, Compress };

// The progress bar a row owns (made by the main window). Maximum and value are 64 bits.
class ProgressBarControl {
public:
    virtual ~ProgressBarControl() = default;
    virtual void setMaximum(qint64 maximum) = 0;
    virtual void setValue(qint64 value) = 0;
    virtual qint64 barMaximum() const = 0;
    virtual qint64 barValue() const = 0;
    // Removes the control from its window.
    virtual void close() = 0;
};

class TaskStatus : public std::enable_shared_from_this<TaskStatus> {
public:
    // Main thread: read by painting, written by addInfo and the two hand-offs.
    QString name;
    QString statusText;
    RowIcon icon = RowIcon::None;
    std::unique_ptr<ProgressBarControl> bar;
    std::weak_ptr<Task> taskThread;
    OperationsList* parent = nullptr; // cleared when the list goes away
    qint64 barValue = 0;
    qint64 barMaximum = 0;

    // Worker: publishes the status and progress; returns at once. The main thread puts the latest values
    // on the bar, however many were published in between, at most once per UpdateInterval.
    void refreshBar(const QString& status, qint64 value, qint64 maximum);
    // Worker: removes the row on the main thread after its last update, and returns when that is done
    // (or at once while the program quits).
    void closeRow();

private:
    friend class TaskStatusClose;
    void applyPending(); // main thread
    static constexpr int UpdateInterval = 20; // ms between two updates of one row
    void removeFromList(); // main thread

    std::mutex m_mutex;
    bool m_posted = false;
    bool m_hasPending = false;
    QString m_pendingStatus;
    qint64 m_pendingValue = 0;
    qint64 m_pendingMaximum = 0;
};

// The operations list as the rows and the requests see it. Main thread only. The main window's list
// view paints it; the headless driver prints it.
class OperationsList {
public:
    virtual ~OperationsList();

    // The rows, in the order they were added.
    QList<std::shared_ptr<TaskStatus>> info;

    std::shared_ptr<TaskStatus> addInfo(const QString& name, qint64 maximum, qint64 value,
        const QString& status, RowIcon icon, const std::shared_ptr<Task>& thread);
    // Words the operations count and hands it to setStatus.
    void updateStatus();
    // The stop button of row index: cancels its task and wakes it.
    void cancelRow(qsizetype index);

    // What the window around the list provides.
    virtual std::unique_ptr<ProgressBarControl> getNewBar() = 0;
    virtual void setStatus(const QString& text) { (void)text; }
    virtual void refresh() { }
    // A row has gone and none is left (main thread, while the closing worker waits).
    virtual void lastRowClosed() { }
};

// A bar that only remembers its numbers: for a list without a window.
class PlainProgressBar : public ProgressBarControl {
public:
    void setMaximum(qint64 maximum) override { m_maximum = maximum; }
    void setValue(qint64 value) override { m_value = value; }
    qint64 barMaximum() const override { return m_maximum; }
    qint64 barValue() const override { return m_value; }
    void close() override { m_closed = true; }
    bool isClosed() const { return m_closed; }

private:
    qint64 m_maximum = 0;
    qint64 m_value = 0;
    bool m_closed = false;
};

} // namespace engine
