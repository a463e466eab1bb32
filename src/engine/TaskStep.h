#pragma once
// One step of a task: takes inputs, writes its outputs into performFolder and lists them in
// outputs, and reports its progress in MiB units while it works. Runs on the task's worker thread;
// only stop is ever touched from the main thread.
#include "engine/WriteSettings.h"
#include "platform/Item.h"
#include <QString>
#include <atomic>
#include <memory>

namespace engine {

class Task;
namespace taskfiles {
class HeldFile;
}

using platform::Item;
using platform::ItemList;

class TaskStep {
public:
    explicit TaskStep(Task* parent);
    virtual ~TaskStep();
    TaskStep(const TaskStep&) = delete;
    TaskStep& operator=(const TaskStep&) = delete;

    QString status;
    qint64 progressMaximum = 0;
    qint64 progress = 0;
    Task* parentTask;
    platform::ItemList inputs;
    platform::ItemList outputs;
    bool encoding = false;
    std::atomic<bool> stop { false };
    platform::Item performFolder;
    // Set by a step that could not use all of its input (an archive with entries it had to pass over):
    // the task then moves none of its inputs, consumed files or intermediate files to the trash.
    bool keepsInputs = false;
    // An output left without a name for the next step to read (taskfiles::HeldFile), which the task hands
    // on to that step as its heldInput; when the task has ended well it names it, or moves it to the trash
    // without a name when it is not kept, and it drops it otherwise. It is listed in outputs under the name
    // it is meant to get.
    std::shared_ptr<taskfiles::HeldFile> heldOutput;
    std::shared_ptr<taskfiles::HeldFile> heldInput;
    // How the step writes its files; set, if at all, before the task runs.
    taskfiles::WriteSettings writing;

    // Runs encode() when encoding is set, otherwise decode(). Worker thread.
    virtual void encodeDecode();

protected:
    // A step that works one way only overrides that one; the other is a programming fault.
    virtual void decode();
    virtual void encode();

    // Reading and writing in chunks of this size; one progress unit each.
    static constexpr qint64 ChunkSize = 1024 * 1024;
};

} // namespace engine
