#pragma once
#include <QImage>
#include <QList>
#include <QString>

namespace art {

struct Drawing {
    QString name; // file name without ".png"
    QImage image;
};

// Every picture of the Resources folder, rendered. Needs a QGuiApplication.
QList<Drawing> allDrawings();

} // namespace art
