/*
 * Binds a step to its task thread and dispatches it to the subclass's encode or decode handler.
 */
#include "engine/claTaskStep.h"

claTaskStep::claTaskStep(claTaskThread* parent)
    : Parent(parent)
{
}

claTaskStep::~claTaskStep() = default;

void claTaskStep::EncodeDecode()
{
    // A false Encode, the default, makes the step decode.
    if (Encode)
        Event_Encode();
    else
        Event_Decode();
}
