#include "app/Pictures.h"
#include "core/Runtime.h"
#include "desktop/Sound.h"
#include <QStringList>

namespace app {

namespace {

// A picture that stays loaded once it loaded. The pixmap is never freed: a static QPixmap would be
// destroyed after the application object, which Qt does not promise to survive.
class HeldPicture {
public:
    explicit HeldPicture(const char* name)
        : m_name(QLatin1String(name))
    {
    }

    QPixmap get()
    {
        // Tried again at every call while it fails, so a picture restored during the run is found.
        if (m_pixmap->isNull())
            m_pixmap->load(core::resourcesFolder().child(m_name + QStringLiteral(".png")).path(), "PNG");
        return *m_pixmap;
    }

private:
    QString m_name;
    QPixmap* m_pixmap = new QPixmap;
};

std::shared_ptr<desktop::Sound> loadSound(const char* name)
{
    return desktop::Sound::load(
        core::resourcesFolder().child(QLatin1String(name) + QStringLiteral(".wav")).path());
}

} // namespace

#define KAVELIN_PICTURE(name)                                                                                \
    QPixmap name()                                                                                           \
    {                                                                                                        \
        static HeldPicture held(#name);                                                                      \
        return held.get();                                                                                   \
    }

KAVELIN_PICTURE(picFooter)
KAVELIN_PICTURE(picAppIcon)
KAVELIN_PICTURE(picToolTape)
KAVELIN_PICTURE(picToolTapeWhite)
KAVELIN_PICTURE(picToolCut)
KAVELIN_PICTURE(picToolCutWhite)
KAVELIN_PICTURE(picToolCompress)
KAVELIN_PICTURE(picToolCompressWhite)
KAVELIN_PICTURE(picToolNews)
KAVELIN_PICTURE(picToolNewsWhite)
KAVELIN_PICTURE(picToolTarnwick)
KAVELIN_PICTURE(picToolTarnwickWhite)
KAVELIN_PICTURE(picCancel)
KAVELIN_PICTURE(picCancelWhite)
KAVELIN_PICTURE(picCancelPressed)
KAVELIN_PICTURE(picCancelPressedWhite)

#undef KAVELIN_PICTURE

// Function-local statics: worker threads ask for sndDragToTrash, and the language guarantees the one
// load happens once even when two threads ask first at the same moment. A sound missing at start-up
// stays missing; looking for it again at every play would touch the disk from worker threads.
std::shared_ptr<desktop::Sound> sndResetPreferences()
{
    static const std::shared_ptr<desktop::Sound> sound = loadSound("sndResetPreferences");
    return sound;
}

std::shared_ptr<desktop::Sound> sndDragToTrash()
{
    static const std::shared_ptr<desktop::Sound> sound = loadSound("sndDragToTrash");
    return sound;
}

std::shared_ptr<desktop::Sound> sndNewVersion()
{
    static const std::shared_ptr<desktop::Sound> sound = loadSound("sndNewVersion");
    return sound;
}

QStringList allPictureNames()
{
    return {
        QStringLiteral("picFooter"),
        QStringLiteral("picAppIcon"),
        QStringLiteral("picCancel"),
        QStringLiteral("picCancelPressed"),
        QStringLiteral("picCancelWhite"),
        QStringLiteral("picCancelPressedWhite"),
        QStringLiteral("picToolTape"),
        QStringLiteral("picToolTapeWhite"),
        QStringLiteral("picToolCut"),
        QStringLiteral("picToolCutWhite"),
        QStringLiteral("picToolCompress"),
        QStringLiteral("picToolCompressWhite"),
        QStringLiteral("picToolNews"),
        QStringLiteral("picToolNewsWhite"),
        QStringLiteral("picToolTarnwick"),
        QStringLiteral("picToolTarnwickWhite"),
    };
}

} // namespace app
