#pragma once
// One step of a task: takes FileInput, writes its outputs into PerformFolder and lists them in
// FileOutput, and reports its progress in MiB units while it works. Runs on the task's worker thread;
// only Stop is ever touched from the main thread.
#include "engine/WriteSettings.h"
#include "platform/Item.h"
#include <QString>
#include <atomic>
#include <memory>

class claTaskThread;
namespace taskfiles {
class HeldFile;
}

using platform::Item;
using platform::ItemList;

class claTaskStep {
public:
    explicit claTaskStep(claTaskThread* parent);
    virtual ~claTaskStep();
    claTaskStep(const claTaskStep&) = delete;
    claTaskStep& operator=(const claTaskStep&) = delete;

    QString Status;
    qint64 ProgressMaximum = 0;
    qint64 Progress = 0;
    claTaskThread* Parent;
    ItemList FileInput;
    ItemList FileOutput;
    bool Encode = false;
    std::atomic<bool> Stop { false };
    Item PerformFolder;
    // Set by a step that could not use all of its input (an archive with entries it had to pass over):
    // the task then moves none of its inputs, consumed files or intermediate files to the trash.
    bool KeepInputs = false;
    // An output left without a name for the next step to read (taskfiles::HeldFile), which the task hands
    // on to that step as its HeldInput; the task names it when it has ended well, and drops it otherwise.
    // It is listed in FileOutput under the name it is meant to get.
    std::shared_ptr<taskfiles::HeldFile> HeldOutput;
    std::shared_ptr<taskfiles::HeldFile> HeldInput;
    // How the step writes its files; set, if at all, before the task runs.
    taskfiles::WriteSettings writing;

    // Runs Event_Encode when Encode is set, otherwise Event_Decode. Worker thread.
    virtual void EncodeDecode();

protected:
    virtual void Event_Decode() = 0;
    virtual void Event_Encode() = 0;

    // Reading and writing in chunks of this size; one progress unit each.
    static constexpr qint64 ChunkSize = 1024 * 1024;
};
