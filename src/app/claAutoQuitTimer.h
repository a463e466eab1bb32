#pragma once
// Quits two seconds after it was made, through the normal quit (which asks first while rows remain).
#include <QTimer>

class claAutoQuitTimer : public QTimer {
    Q_OBJECT
public:
    claAutoQuitTimer();
};
