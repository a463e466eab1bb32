#pragma once
// The requests: a user's choice of files checked, given an output folder and options, and made into a
// running task with its row in the operations list. One object, made by installOperations as a child of
// the application object; it also owns the batching of the documents handed over one at a time.
#include "platform/Item.h"
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>

class QTimer;
class QWidget;
namespace engine {
class OperationsList;
}

namespace operations {

class FileOpenTimer;

// Why a request's results go where they go; the number picks the chooser's explanation text.
enum class OutputFolderKind { Cut = 0, Compress = 1, GluedFile = 2, PartsFolder = 3, Unexplained = 4 };

// The folder for a request's results.
struct OutputFolder {
    enum class Outcome { Found, NoFolder, Cancelled };
    Outcome outcome = Outcome::NoFolder;
    // With Found: the nearest folder above all items, or the one the user chose (its writability is not
    // tested: the callers do that, each with its own message).
    platform::Item folder;
};

class Requests : public QObject {
    Q_OBJECT
public:
    explicit Requests(QObject* parent);
    ~Requests() override;

    // Main thread. Each reports its own failures and returns when the task has started or the request
    // has ended.
    void cutFiles(const platform::ItemList& items);
    void compressFiles(const platform::ItemList& items);
    void glueFile(const platform::Item& file);
    // Whether the batching and drops hand a file to glueFile: a part file or a zip archive.
    bool isFileToGlue(const platform::Item& item) const;
    // What dropped files and a batch of documents ask for: each glued on its own, in their order, when
    // every one is a file to glue, else one cut of them all.
    void glueOrCut(const platform::ItemList& items);
    // The nearest folder above all items when it can be written to, else one the user chooses (the
    // chooser explains why by kind). NoFolder when the items have no common folder.
    OutputFolder calculatePerformFolder(const platform::ItemList& items, OutputFolderKind kind);

    // The main window's list of running tasks, and the window sheets are shown over (made on first
    // use); both registered by the user interface. Without them there is no list and no parent. Each
    // answers what was registered before.
    std::function<engine::OperationsList*()> setOperationsList(std::function<engine::OperationsList*()> list)
    {
        return std::exchange(m_operationsList, std::move(list));
    }
    std::function<QWidget*()> setSheetParent(std::function<QWidget*()> parent)
    {
        return std::exchange(m_sheetParent, std::move(parent));
    }
    engine::OperationsList* operationsList() const { return m_operationsList ? m_operationsList() : nullptr; }
    QWidget* sheetParent() const { return m_sheetParent ? m_sheetParent() : nullptr; }

    // Replaces the pending batching timer with a new one (a timer whose batch is being handled runs on).
    void restartFileOpenTimer();
    // The pending batch's timer, if any.
    QTimer* fileOpenTimer() const;

private:
    std::function<engine::OperationsList*()> m_operationsList;
    std::function<QWidget*()> m_sheetParent;
    QPointer<FileOpenTimer> m_fileOpenTimer;
};

// The requests object, made on first use as a child of the application object.
Requests& requests();

} // namespace operations
