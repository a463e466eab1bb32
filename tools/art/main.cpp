// kavelin-art OUTPUT_FOLDER
// Writes the program's pictures (<name>.png) and sounds (<name>.wav) into OUTPUT_FOLDER.
#include "Drawings.h"
#include "Sounds.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile: an interrupted build must not leave a half-written picture that looks up to date.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

bool fail(const QString& message)
{
    std::fprintf(stderr, "kavelin-art: %s\n", qPrintable(message));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Build machines have no display; the drawing needs none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kavelin-art OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(args.at(1));
    if (!QDir().mkpath(out.path())) {
        fail(QStringLiteral("cannot create %1").arg(out.path()));
        return 1;
    }

    bool ok = true;
    for (const art::Drawing& d : art::allDrawings()) {
        const QString path = out.filePath(d.name + QStringLiteral(".png"));
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!d.image.save(&buffer, "PNG")) ok = fail(QStringLiteral("cannot encode %1").arg(d.name));
        }
        if (!png.isEmpty() && !writeFile(path, png)) ok = fail(QStringLiteral("cannot write %1").arg(path));
    }
    for (const art::SoundFile& s : art::allSounds()) {
        const QString path = out.filePath(s.name + QStringLiteral(".wav"));
        if (!writeFile(path, s.wav)) ok = fail(QStringLiteral("cannot write %1").arg(path));
    }
    return ok ? 0 : 1;
}
