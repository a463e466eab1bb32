#include "claTaskStep.h"
#include "claTaskError.h"
#include <cstring>

claTaskStep::claTaskStep(claTaskThread* parent) : Parent(parent) { }

claTaskStep::~claTaskStep() = default;

void claTaskStep::EncodeDecode()
{
    if (Encode)
        Event_Encode();
    else
        Event_Decode();
}

QString claTaskError::SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
