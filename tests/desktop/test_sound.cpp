/*
 * Tests desktop::Sound: load returns a sound only for a readable WAVE file and null otherwise, and
 * play called on a worker thread reaches the recorder hook on the main thread. tinyWav builds a
 * minimal valid PCM file in memory from the little-endian helpers.
 */
#include "TestEnv.h"
#include "desktop/Sound.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using desktop::Sound;

namespace {

// Writes v as four bytes, low byte first: 16 gives 10 00 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// 8 kHz, mono, 8 bit, a few samples of silence.
QByteArray tinyWav()
{
    // For 8-bit unsigned PCM, 0x80 is the midpoint of the range, that is, silence.
    const QByteArray samples(64, char(0x80));
    // Chunk size 16, format 1 (PCM), 1 channel, 8000 samples per second, 8000 bytes per second
    // (8000 × 1 byte), block align 1, 8 bits per sample.
    QByteArray fmt = "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
    QByteArray data = "data" + le32(quint32(samples.size())) + samples;
    // The RIFF size counts everything after its own field: 4 for "WAVE" + 24 for fmt + 72 for data
    // = 100.
    return "RIFF" + le32(quint32(4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
}

TEST(Sound, OnlyReadableWaveFilesLoad)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("snd"));
    const QString fifo = dir + QStringLiteral("/fifo.wav");
    // A FIFO with no writer: opening it for reading blocks until a writer appears.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QDir(dir).mkdir(QStringLiteral("folder.wav"));

    struct Case {
        QString file;
        bool loads;
    };
    const Case cases[] = {
        { testsupport::writeFile(dir + QStringLiteral("/ok.wav"), tinyWav()), true },
        { dir + QStringLiteral("/missing.wav"), false },
        { testsupport::writeFile(dir + QStringLiteral("/text.wav"), "just some text, not a sound"), false },
        { testsupport::writeFile(dir + QStringLiteral("/avi.wav"), QByteArray("RIFF\x10\0\0\0AVI LIST", 16)),
            false },
        { testsupport::writeFile(dir + QStringLiteral("/short.wav"), "RIFF"), false },
        { testsupport::writeFile(dir + QStringLiteral("/empty.wav"), ""), false },
        { dir + QStringLiteral("/folder.wav"), false }, { fifo, false }, // must not block either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A null pointer means the file was refused.
        const std::shared_ptr<desktop::Sound> s = desktop::Sound::load(c.file);
        EXPECT_EQ(s != nullptr, c.loads);
    }
}

TEST(Sound, PlayFromAWorkerHappensOnTheMainThread)
{
    const QString file
        = testsupport::writeFile(testsupport::freshFolder() + QStringLiteral("/s.wav"), tinyWav());
    const std::shared_ptr<desktop::Sound> sound = desktop::Sound::load(file);
    ASSERT_TRUE(sound);

    QStringList played;
    int offMain = 0;
    desktop::setSoundRecorder([&](const QString& f) {
        if (!platform::onMainThread()) ++offMain;
        played << f;
    });
    std::thread worker([&] { sound->play(); });
    worker.join();
    // play only hands the work to the main thread, so the recording appears only once this thread
    // waits.
    testsupport::spinUntil([&] { return !played.isEmpty(); });
    // Clears the hook, since its lambda refers to played and offMain, which end with this test.
    desktop::setSoundRecorder({});
    EXPECT_EQ(played, QStringList { file });
    EXPECT_EQ(offMain, 0);
}

} // namespace
