/*
 * Dispatches a step's work by its encoding flag; a direction the step does not override throws
 * std::logic_error rather than silently doing nothing.
 */
#include "engine/TaskStep.h"
#include <stdexcept>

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

void TaskStep::decode()
{
    throw std::logic_error("a step was asked to decode, which it does not do");
}

void TaskStep::encode()
{
    throw std::logic_error("a step was asked to encode, which it does not do");
}

} // namespace engine
