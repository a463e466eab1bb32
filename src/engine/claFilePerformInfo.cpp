#include "engine/claFilePerformInfo.h"
#include "core/Multilingual.h"
#include "core/claMainThreadExecutor.h"
#include "engine/claTaskThread.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QTimer>

// The removal hand-off: runs on the main thread while the worker waits.
class claFilePerformInfoClose final : public claMainThreadExecutor {
public:
    explicit claFilePerformInfoClose(claFilePerformInfo* parent)
        : Parent(parent)
    {
        Execute();
    }

protected:
    void Run() override { Parent->RemoveFromList(); }

private:
    claFilePerformInfo* Parent;
};

void claFilePerformInfo::RefreshBar(const QString& status, qint64 value, qint64 maximum)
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
    if (post) platform::postToMain([self = shared_from_this()] { self->ApplyPending(); });
}

void claFilePerformInfo::ApplyPending()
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
    Status = status;
    if (Bar) {
        Bar->SetMaximum(maximum);
        Bar->SetValue(value);
        // The row holds what the bar reports.
        BarMaximum = Bar->Maximum();
        BarValue = Bar->Value();
    } else {
        BarMaximum = maximum;
        BarValue = value;
    }
    if (Parent) Parent->Refresh();
    // What the worker publishes meanwhile waits for one look a little later, so a fast task wakes the
    // main thread a few dozen times a second rather than once per MiB.
    QTimer::singleShot(
        UpdateInterval, QCoreApplication::instance(), [self = shared_from_this()] { self->ApplyPending(); });
}

void claFilePerformInfo::Close()
{
    if (platform::onMainThread()) {
        RemoveFromList();
        return;
    }
    // Queued behind any update this worker posted, so the row never comes back after it was removed.
    claFilePerformInfoClose close(this);
}

void claFilePerformInfo::RemoveFromList()
{
    // The row shows its last values, even though it is about to go.
    ApplyPending();
    claFilePerformList* list = Parent;
    if (!list) return;
    auto self = shared_from_this();
    for (qsizetype i = list->Info.size() - 1; i >= 0; --i) {
        if (list->Info.at(i) != self) continue;
        if (Bar) Bar->Close();
        list->Info.removeAt(i);
    }
    list->UpdateStatus();
    list->Refresh();
    if (list->Info.isEmpty()) list->LastRowClosed();
}

claFilePerformList::~claFilePerformList()
{
    for (const auto& row : Info)
        row->Parent = nullptr;
}

std::shared_ptr<claFilePerformInfo> claFilePerformList::AddInfo(const QString& name, qint64 maximum,
    qint64 value, const QString& status, RowIcon icon, const std::shared_ptr<claTaskThread>& thread)
{
    auto row = std::make_shared<claFilePerformInfo>();
    Info.append(row);
    row->Name = name;
    row->Status = status;
    row->Parent = this;
    row->Icon = icon;
    row->TaskThread = thread;
    row->Bar = GetNewBar();
    if (row->Bar) {
        row->Bar->SetValue(value);
        row->BarValue = value;
        row->Bar->SetMaximum(maximum);
        row->BarMaximum = maximum;
    }
    Refresh();
    UpdateStatus();
    return row;
}

void claFilePerformList::UpdateStatus()
{
    if (Info.size() == 1)
        SetStatus(Multilingual::GetString(QStringLiteral("MainOperationsCount1")));
    else
        SetStatus(
            Multilingual::GetString(QStringLiteral("MainOperationsCount"), QString::number(Info.size())));
}

void claFilePerformList::CancelRow(qsizetype index)
{
    // A row that has gone since the pointer last moved is left alone.
    if (index < 0 || index >= Info.size()) return;
    if (auto task = Info.at(index)->TaskThread.lock()) task->stopAndWake();
}
