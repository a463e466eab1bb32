#pragma once
#include <QString>
#include <functional>
#include <memory>

namespace desktop {

// A WAV sound; play() may be called from any thread and always plays on the main thread.
// No audio device is no error.
class Sound {
public:
    static std::shared_ptr<Sound> load(const QString& wavFile); // null when missing or unreadable
    void play();
    QString file() const { return m_file; }
    explicit Sound(const QString& file)
        : m_file(file)
    {
    }

private:
    QString m_file;
};

// Tests: plays go to the recorder instead, on the main thread. Empty restores real playing.
void setSoundRecorder(std::function<void(const QString& file)> recorder);

} // namespace desktop
