// The start-up's load of the preferences: Shift held resets them with a sound.
#include "PreferencesFiles.h"
#include "TestEnv.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "desktop/Desktop.h"
#include "desktop/Sound.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace prefsfiles;

TEST(Preferences, ShiftHeldAtStartResetsWithASound)
{
    // The reset sound comes from the resources folder; a small valid WAV stands in for the real one.
    const QString resources = freshFolder(QStringLiteral("resources"));
    const QByteArray wav = QByteArray("RIFF") + FileBuilder().int32(36 + 8).bytes() + QByteArray("WAVEfmt ")
        + FileBuilder().int32(16).bytes()
        + QByteArray::fromHex("0100 0100 401f0000 803e0000 0200 1000") // PCM, mono, 8 kHz, 16 bit
        + QByteArray("data") + FileBuilder().int32(8).bytes() + QByteArray(8, '\0'); // four silent samples
    writeFile(resources + QStringLiteral("/sndResetPreferences.wav"), wav);
    const platform::Item savedResources = core::resourcesFolder();
    core::setResourcesFolder(platform::Item(resources));

    QStringList played;
    desktop::setSoundRecorder([&played](const QString& f) { played.append(f); });
    desktop::setShiftHeldTest([] { return true; });

    // As at start-up: the object is App's own, so playSound sees its soundEffects.
    const QString file = writeFile(prefsPath(), customFile());
    auto saved = app::kavelinApp().replacePreferences(nullptr);
    app::kavelinApp().replacePreferences(std::make_unique<core::Preferences>(file));
    app::kavelinApp().loadPreferences();
    QCoreApplication::processEvents();

    expectDefaults(*app::kavelinApp().preferences(), "shift held");
    EXPECT_EQ(readFile(file), customFile());

    // Sounds load once per run: when an earlier test already asked for this one under another
    // resources folder, what it got then is what plays now.
    const auto sound = app::sndResetPreferences();
    if (sound)
        EXPECT_EQ(played, QStringList { sound->file() });
    else
        EXPECT_TRUE(played.isEmpty());

    app::kavelinApp().replacePreferences(std::move(saved));
    desktop::setShiftHeldTest({});
    desktop::setSoundRecorder({});
    core::setResourcesFolder(savedResources);
}
