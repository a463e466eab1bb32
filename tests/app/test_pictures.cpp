/*
 * Checks the picture and sound resources and how the app's accessors load them. Two tests read the
 * built resource tree and skip when it is absent. In that tree, every name from
 * app::allPictureNames() must be a PNG of its expected size with alpha, and each listed sound a
 * PCM WAV whose header sizes agree with the file. The other two tests point
 * core::resourcesFolder() at a fresh folder through ResourcesFolderSwap. They show that a picture
 * accessor looks again after a miss but keeps what it loaded, while a sound accessor keeps its
 * first miss.
 */
#include "TestEnv.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Runtime.h"
#include "desktop/Sound.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSet>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Points the program at another Resources folder for one test.
class ResourcesFolderSwap {
public:
    // Reads the current folder before replacing it, so the destructor can put it back even when
    // the test fails early.
    explicit ResourcesFolderSwap(const QString& folder)
        : m_old(core::resourcesFolder())
    {
        core::setResourcesFolder(platform::Item::fromUserPath(folder));
    }
    ~ResourcesFolderSwap() { core::setResourcesFolder(m_old); }

private:
    platform::Item m_old;
};

QString treeResources()
{
    return QStringLiteral(KAVELIN_TREE "/Resources");
}

QSize expectedSize(const QString& name)
{
    if (name == QLatin1String("picFooter")) return { 16, 24 };
    if (name == QLatin1String("picAppIcon")) return { 128, 128 };
    return { 64, 64 };
}

void writeSomePng(const QString& path)
{
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    // A fatal failure here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(img.save(path, "PNG"));
}

QByteArray tinyWav()
{
    // The explicit lengths keep the embedded zero bytes, where the constructor would otherwise
    // stop.
    QByteArray w("RIFF\0\0\0\0WAVEfmt ", 16);
    const char fmt[] = { 16, 0, 0, 0, 1, 0, 1, 0, 0x44, static_cast<char>(0xac), 0, 0,
        static_cast<char>(0x88), 0x58, 1, 0, 2, 0, 16, 0 };
    w.append(fmt, sizeof fmt);
    w.append("data\2\0\0\0\0\0", 10);
    // Patches the RIFF size to count every byte after the first eight: 16 + 20 + 10 = 46 bytes
    // gives 38.
    qToLittleEndian<quint32>(quint32(w.size() - 8), w.data() + 4);
    return w;
}

} // namespace

TEST(Pictures, AppTreeHoldsEveryPictureAtItsSize)
{
    if (!QDir(treeResources()).exists()) GTEST_SKIP() << "no app tree; build the kavelin_resources target";
    const QStringList names = app::allPictureNames();
    EXPECT_EQ(names.size(), 16);
    // A set of the names as large as the list means no name repeats.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    for (const QString& name : names) {
        const QString path = treeResources() + QLatin1Char('/') + name + QStringLiteral(".png");
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray("png")) << qPrintable(path);
        const QPixmap pixmap(path);
        ASSERT_FALSE(pixmap.isNull()) << qPrintable(path);
        EXPECT_EQ(pixmap.size(), expectedSize(name)) << qPrintable(name);
        EXPECT_TRUE(pixmap.hasAlphaChannel()) << qPrintable(name);
    }
}

TEST(Pictures, AppTreeHoldsEverySoundAsPcmWav)
{
    if (!QDir(treeResources()).exists()) GTEST_SKIP() << "no app tree; build the kavelin_resources target";
    for (const char* name : { "sndResetPreferences", "sndDragToTrash", "sndNewVersion" }) {
        const QString path
            = treeResources() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".wav");
        const QByteArray w = testsupport::readFile(path);
        ASSERT_GE(w.size(), 44) << name;
        EXPECT_EQ(w.left(4), "RIFF") << name;
        EXPECT_EQ(w.mid(8, 8), "WAVEfmt ") << name;
        // The RIFF size must cover the whole file, so no bytes trail the chunks.
        EXPECT_EQ(qFromLittleEndian<quint32>(w.constData() + 4), quint32(w.size() - 8)) << name;
        EXPECT_EQ(qFromLittleEndian<quint16>(w.constData() + 20), 1) << name; // PCM
        EXPECT_EQ(qFromLittleEndian<quint16>(w.constData() + 22), 1) << name; // mono
        EXPECT_EQ(qFromLittleEndian<quint32>(w.constData() + 24), 44100u) << name;
        EXPECT_EQ(qFromLittleEndian<quint16>(w.constData() + 34), 16) << name;
        EXPECT_EQ(w.mid(36, 4), "data") << name;
        const quint32 data = qFromLittleEndian<quint32>(w.constData() + 40);
        // A data size of exactly the file size less 44 puts the data right after a 16-byte fmt
        // chunk, with nothing behind it.
        EXPECT_EQ(data, quint32(w.size() - 44)) << name;
        // 44100 / 10 * 2 = 8820 bytes, a tenth of a second at two bytes per mono sample.
        EXPECT_GT(data, 44100u / 10 * 2) << name << " is shorter than a tenth of a second";
        EXPECT_NE(desktop::Sound::load(path), nullptr) << name;
    }
}

TEST(Pictures, LoadedPictureIsKeptAndMissingOneIsLookedForAgain)
{
    const QString folder = testsupport::freshFolder(QStringLiteral("pictures"));
    ResourcesFolderSwap swap(folder);

    EXPECT_TRUE(app::picToolNews().isNull());
    writeSomePng(folder + QStringLiteral("/picToolNews.png"));
    // The earlier miss was not remembered: this call finds the file written after it.
    const QPixmap first = app::picToolNews();
    ASSERT_FALSE(first.isNull());

    // Once loaded it is held: neither a changed nor a vanished file matters any more.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/picToolNews.png")));
    // An equal cache key shows the held pixmap is returned rather than one read again.
    EXPECT_EQ(app::picToolNews().cacheKey(), first.cacheKey());
}

TEST(Pictures, SoundMissingAtFirstCallStaysMissing)
{
    const QString folder = testsupport::freshFolder(QStringLiteral("sounds"));
    ResourcesFolderSwap swap(folder);

    EXPECT_EQ(app::sndNewVersion(), nullptr);
    const QString path = testsupport::writeFile(folder + QStringLiteral("/sndNewVersion.wav"), tinyWav());
    // The file loads on its own, so the null below comes from the remembered miss.
    ASSERT_NE(desktop::Sound::load(path), nullptr) << "the stand-in file must itself be loadable";
    EXPECT_EQ(app::sndNewVersion(), nullptr);
}
