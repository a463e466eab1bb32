#pragma once
// Quits two seconds after it was made, through the normal quit (which asks first while rows remain).
#include <QTimer>

namespace app {

class AutoQuitTimer : public QTimer {
    Q_OBJECT
public:
    AutoQuitTimer();
};

} // namespace app
