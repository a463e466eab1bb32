#include "engine/TaskStatus.h"
#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "engine/Task.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QTimer>

namespace engine {

// The removal hand-off: runs on the main thread while the worker waits.
class TaskStatusClose final : public core::MainThreadExecutor {
public:
    explicit TaskStatusClose(TaskStatus* parent)
        : m_parent(parent)
    {
        execute();
    }

protected:
    void run() override { m_parent->removeFromList(); }

private:
    TaskStatus* m_parent;
};

void TaskStatus::refreshBar(const QString& status, qint64 value, qint64 maximum)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingStatus = status;
        m_pendingValue = value;
        m_pendingMaximum = maximum;
        m_hasPending = true;
        post = !m_posted;
        m_posted = true;
    }
    if (post) platform::postToMain([self = shared_from_this()] { self->applyPending(); });
}

void TaskStatus::applyPending()
{
    QString status;
    qint64 value = 0;
    qint64 maximum = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_hasPending) {
            // Nothing came in since the last update: the next value is handed over at once again.
            m_posted = false;
            return;
        }
        m_hasPending = false;
        status = m_pendingStatus;
        value = m_pendingValue;
        maximum = m_pendingMaximum;
    }
    statusText = status;
    if (bar) {
        bar->setMaximum(maximum);
        bar->setValue(value);
        // The row holds what the bar reports.
        barMaximum = bar->barMaximum();
        barValue = bar->barValue();
    } else {
        barMaximum = maximum;
        barValue = value;
    }
    if (parent) parent->refresh();
    // What the worker publishes meanwhile waits for one look a little later, so a fast task wakes the
    // main thread a few dozen times a second rather than once per MiB.
    QTimer::singleShot(
        UpdateInterval, QCoreApplication::instance(), [self = shared_from_this()] { self->applyPending(); });
}

void TaskStatus::closeRow()
{
    if (platform::onMainThread()) {
        removeFromList();
        return;
    }
    // Queued behind any update this worker posted, so the row never comes back after it was removed.
    TaskStatusClose close(this);
}

void TaskStatus::removeFromList()
{
    // The row shows its last values, even though it is about to go.
    applyPending();
    OperationsList* list = parent;
    if (!list) return;
    auto self = shared_from_this();
    for (qsizetype i = list->info.size() - 1; i >= 0; --i) {
        if (list->info.at(i) != self) continue;
        if (bar) bar->close();
        list->info.removeAt(i);
    }
    list->updateStatus();
    list->refresh();
    if (list->info.isEmpty()) list->lastRowClosed();
}

OperationsList::~OperationsList()
{
    for (const auto& row : info)
        row->parent = nullptr;
}

std::shared_ptr<TaskStatus> OperationsList::addInfo(const QString& name, qint64 maximum, qint64 value,
    const QString& status, RowIcon icon, const std::shared_ptr<Task>& thread)
{
    auto row = std::make_shared<TaskStatus>();
    info.append(row);
    row->name = name;
    row->statusText = status;
    row->parent = this;
    row->icon = icon;
    row->taskThread = thread;
    row->bar = getNewBar();
    if (row->bar) {
        row->bar->setValue(value);
        row->barValue = value;
        row->bar->setMaximum(maximum);
        row->barMaximum = maximum;
    }
    refresh();
    updateStatus();
    return row;
}

void OperationsList::updateStatus()
{
    if (info.size() == 1)
        setStatus(core::multilingual::getString(QStringLiteral("MainOperationsCount1")));
    else
        setStatus(core::multilingual::getString(
            QStringLiteral("MainOperationsCount"), QString::number(info.size())));
}

void OperationsList::cancelRow(qsizetype index)
{
    // A row that has gone since the pointer last moved is left alone.
    if (index < 0 || index >= info.size()) return;
    if (auto task = info.at(index)->taskThread.lock()) task->cancel();
}

} // namespace engine
