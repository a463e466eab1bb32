#pragma once
// The pictures and sounds of the app tree's Resources folder, each loaded once.
#include <QPixmap>
#include <memory>

namespace desktop {
class Sound;
}

namespace app {

// Each returns a null pixmap while the picture cannot be loaded (and tries again next time).
QPixmap picFooter();
QPixmap picAppIcon();
QPixmap picToolTape();
QPixmap picToolTapeWhite();
QPixmap picToolCut();
QPixmap picToolCutWhite();
QPixmap picToolCompress();
QPixmap picToolCompressWhite();
QPixmap picToolNews();
QPixmap picToolNewsWhite();
QPixmap picToolTarnwick();
QPixmap picToolTarnwickWhite();
QPixmap picCancel();
QPixmap picCancelWhite();
QPixmap picCancelPressed();
QPixmap picCancelPressedWhite();

// Each is loaded on the first call only; null when missing then, for the rest of the run.
std::shared_ptr<desktop::Sound> sndResetPreferences();
std::shared_ptr<desktop::Sound> sndDragToTrash();
std::shared_ptr<desktop::Sound> sndNewVersion();

// The names of all pictures, for checks of the app tree.
QStringList allPictureNames();

} // namespace app
