#include "engine/TaskStep.h"

namespace engine {

TaskStep::TaskStep(Task* parent)
    : parentTask(parent)
{
}

TaskStep::~TaskStep() = default;

void TaskStep::encodeDecode()
{
    if (encoding)
        encode();
    else
        decode();
}

} // namespace engine
