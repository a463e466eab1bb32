#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace art {

struct SoundFile {
    QString name; // file name without ".wav"
    QByteArray wav; // a complete RIFF/WAVE file: 16-bit PCM, mono, 44.1 kHz
};

QList<SoundFile> allSounds();

} // namespace art
