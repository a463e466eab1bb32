#include "Sounds.h"
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace art {

namespace {

constexpr int Rate = 44100;
constexpr double Pi = 3.14159265358979323846;

using Samples = std::vector<double>;

Samples silence(double seconds)
{
    return Samples(size_t(seconds * Rate), 0.0);
}

// Adds a soft tone at `start`: a quick attack and an exponential fade, with a little second
// harmonic so it sounds less like a test signal.
void addTone(Samples& s, double start, double freq, double length, double level, double decay)
{
    const size_t first = size_t(start * Rate);
    const size_t count = size_t(length * Rate);
    for (size_t i = 0; i < count && first + i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double attack = std::min(1.0, t / 0.006);
        const double release = std::min(1.0, (length - t) / 0.02);
        const double env = attack * release * std::exp(-t * decay);
        const double w = 2 * Pi * freq * t;
        s[first + i] += level * env * (std::sin(w) + 0.18 * std::sin(2 * w));
    }
}

// A bell-like note: the inharmonic upper partial fades faster than the fundamental.
void addChime(Samples& s, double start, double freq, double length, double level)
{
    const size_t first = size_t(start * Rate);
    const size_t count = size_t(length * Rate);
    for (size_t i = 0; i < count && first + i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double attack = std::min(1.0, t / 0.003);
        const double release = std::min(1.0, (length - t) / 0.03);
        const double w = 2 * Pi * freq * t;
        const double v = std::sin(w) * std::exp(-t * 4.0) + 0.35 * std::sin(2.0 * w) * std::exp(-t * 7.0)
            + 0.12 * std::sin(2.76 * w) * std::exp(-t * 12.0);
        s[first + i] += level * attack * release * v;
    }
}

// Scales to a comfortable peak and fades the very ends so no click remains.
void finish(Samples& s, double peak)
{
    double max = 0;
    for (double v : s)
        max = std::max(max, std::abs(v));
    if (max > 0)
        for (double& v : s)
            v *= peak / max;
    const size_t fade = std::min<size_t>(Rate / 200, s.size() / 2);
    for (size_t i = 0; i < fade; ++i) {
        const double g = double(i) / fade;
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
}

QByteArray wav(const Samples& s)
{
    const quint32 dataBytes = quint32(s.size() * 2);
    QByteArray out;
    out.reserve(int(44 + dataBytes));
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF", 4);
    u32(36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(Rate);
    u32(Rate * 2);
    u16(2);
    u16(16);
    out.append("data", 4);
    u32(dataBytes);
    for (double v : s)
        u16(quint16(qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767))));
    return out;
}

Samples resetPreferences()
{
    // Two short falling notes: "back to the start".
    Samples s = silence(0.36);
    addTone(s, 0.00, 880.0, 0.14, 1.0, 9.0);
    addTone(s, 0.15, 659.26, 0.21, 1.0, 8.0);
    finish(s, 0.6);
    return s;
}

Samples dragToTrash()
{
    // Noise through a resonant filter sweeping downwards (the whoosh), broken up by random
    // crackles (the crumple). A fixed seed keeps every build's file identical.
    Samples s = silence(0.4);
    uint32_t seed = 0x2545f491u;
    auto noise = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return double(seed) / 2147483648.0 - 1.0;
    };
    double low = 0, band = 0;
    double crackle = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / Rate;
        const double x = t / 0.4;
        const double centre = 3200.0 * std::pow(600.0 / 3200.0, x);
        const double f = 2 * std::sin(Pi * centre / Rate);
        const double q = 0.6;
        const double in = noise();
        low += f * band;
        const double high = in - low - q * band;
        band += f * high;

        if (noise() > 0.9965) crackle = 1.0 + noise() * 0.5;
        crackle *= 0.9975;

        const double env = std::min(1.0, t / 0.02) * std::pow(1.0 - x, 1.6);
        s[i] = env * (band * (0.55 + 0.9 * crackle) + 0.08 * in * crackle);
    }
    finish(s, 0.55);
    return s;
}

Samples newVersion()
{
    // A rising major triad with the octave on top, each note ringing on under the next.
    Samples s = silence(1.1);
    const double notes[] = { 783.99, 987.77, 1174.66, 1567.98 };
    for (int i = 0; i < 4; ++i)
        addChime(s, i * 0.085, notes[i], 1.1 - i * 0.085, i == 3 ? 0.9 : 0.7);
    finish(s, 0.6);
    return s;
}

} // namespace

QList<SoundFile> allSounds()
{
    return {
        { QStringLiteral("sndResetPreferences"), wav(resetPreferences()) },
        { QStringLiteral("sndDragToTrash"), wav(dragToTrash()) },
        { QStringLiteral("sndNewVersion"), wav(newVersion()) },
    };
}

} // namespace art
