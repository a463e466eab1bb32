#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "platform/Files.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <algorithm>
#include <array>
#include <memory>

namespace core {

namespace multilingual {

namespace {

const QString DefaultLanguage = QStringLiteral("01 en");

// A loaded language, never changed once published: a load builds a new one and swaps the pointer, so a
// worker's lookup sees one whole language, never one half loaded.
struct Table {
    Texts texts;
    // Key -> index of its first definition.
    QHash<QString, qsizetype> firstIndex;
};

std::shared_ptr<const Table> g_table = std::make_shared<const Table>();

std::shared_ptr<const Table> currentTable()
{
    return std::atomic_load(&g_table);
}

void publish(Texts texts)
{
    auto table = std::make_shared<Table>();
    table->texts = std::move(texts);
    const QStringList& names = table->texts.names;
    // The first definition wins: walk backwards so earlier indexes overwrite later ones.
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        table->firstIndex.insert(names.at(i), i);
    std::atomic_store(&g_table, std::shared_ptr<const Table>(std::move(table)));
}

QString normalisedTag(QString tag)
{
    // Locale names from the environment may carry an encoding or modifier ("de_DE.UTF-8@euro").
    const qsizetype cut = tag.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0) tag.truncate(cut);
    return tag.replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

// The language folders ("NN code"), in name order so that the answer never depends on directory order.
QList<QPair<QString, QString>> languageFolders(const platform::Item& multilingual)
{
    static const QRegularExpression folderName(QStringLiteral("^[0-9]{2} (.+)$"));
    QList<QPair<QString, QString>> out; // code, folder name
    if (multilingual.isNull()) return out;
    QStringList names = QDir(multilingual.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    for (const QString& n : names) {
        const auto m = folderName.match(n);
        if (m.hasMatch()) out.append({ normalisedTag(m.captured(1)), n });
    }
    return out;
}

// The texts of a strings file, in file order.
Texts parseLanguageFile(QByteArray bytes, const platform::Item& folder)
{
    Texts texts;
    texts.folder = folder;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);

    const QString blockOpen = QStringLiteral("/*");
    const QString blockClose = QStringLiteral("*/");
    const QString lineComment = QStringLiteral("//");
    const QString separator = QStringLiteral(": ");
    const QString mac = QStringLiteral("MAC");

    bool inBlock = false;
    for (QByteArray raw : bytes.split('\n')) {
        // Files edited on other systems end their lines in CR LF.
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw);

        // Blocks do not nest: the first closing line ends the block however many opened it.
        if (line == blockOpen) {
            inBlock = true;
            continue;
        }
        if (line == blockClose) {
            inBlock = false;
            continue;
        }
        if (inBlock || line.isEmpty() || line.startsWith(lineComment)) continue;

        const qsizetype colon = line.indexOf(separator);
        if (colon < 0) continue;
        QString key = line.left(colon);
        QString text = line.mid(colon + separator.size());

        if (key.contains(QLatin1Char(' '))) {
            // Keys with a platform word in front belong to that platform; only "MAC" ones are ours.
            const QStringList words = key.split(QLatin1Char(' '));
            if (words.at(0) != mac || words.at(1).isEmpty()) continue;
            key = words.at(1);
        }

        // Done once here, so that values put in later are never taken for line ends.
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));

        texts.names.append(key);
        texts.values.append(text);
    }
    return texts;
}

bool usableLanguageFolder(const platform::Item& folder)
{
    const platform::Item strings = folder.child(QStringLiteral("strings.txt"));
    return !folder.isNull() && folder.isFolder() && strings.isFile() && strings.isReadable();
}

// Qt's own texts (the buttons of its dialogs, the file chooser, the names of keys in menus) in the
// language of the folder the program chose, so a German user never meets an English "Open" or "Ctrl+":
// the folder decides, not the locale, since the two may differ. Without the system's translation files
// Qt stays in English.
void installToolkitTranslations(const QString& folderName)
{
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString code = folderName.section(QLatin1Char(' '), 1);
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator.get()))
        installed = std::move(translator);
}

} // namespace

QString systemLanguage(const QString& language, const platform::Item& multilingualFolder)
{
    const platform::Item folder
        = multilingualFolder.isNull() ? core::multilingualFolder() : multilingualFolder;
    const auto folders = languageFolders(folder);
    const QStringList tags = language.isEmpty() ? QLocale::system().uiLanguages() : QStringList { language };

    for (const QString& t : tags) {
        const QString tag = normalisedTag(t);
        if (tag.isEmpty() || tag == QLatin1String("c") || tag == QLatin1String("posix")) continue;
        for (const auto& f : folders)
            if (f.first == tag) return f.second;
        const QString base = tag.section(QLatin1Char('-'), 0, 0);
        for (const auto& f : folders)
            if (f.first == base) return f.second;
    }
    return DefaultLanguage;
}

bool initialize(const platform::Item& folder, const QString& language)
{
    const platform::Item multilingual = folder.isNull() ? core::multilingualFolder() : folder;
    QList<platform::Item> candidates;
    if (!multilingual.isNull()) {
        if (!language.isEmpty()) candidates.append(multilingual.child(language));
        if (language != DefaultLanguage) candidates.append(multilingual.child(DefaultLanguage));
    }

    for (const platform::Item& candidate : candidates) {
        if (!usableLanguageFolder(candidate)) continue;
        const platform::Result<QByteArray> bytes
            = platform::readWholeFile(candidate.child(QStringLiteral("strings.txt")).path());
        if (!bytes) continue;
        publish(parseLanguageFile(bytes.value(), candidate));
        installToolkitTranslations(candidate.name());
        return true;
    }
    return false;
}

QString missingLanguageMessage(const platform::Item& folder)
{
    const platform::Item multilingual = folder.isNull() ? core::multilingualFolder() : folder;
    return QStringLiteral("Internal Language Error. The language \"") + systemLanguage({}, multilingual)
        + QStringLiteral(
            "\" was not found in the ressources.\n\nPlease delete this app and install it again.");
}

void loadLanguageFile(const platform::Item& file)
{
    QByteArray bytes;
    if (!file.isNull()) {
        if (const platform::Result<QByteArray> read = platform::readWholeFile(file.path()))
            bytes = read.value();
    }
    publish(parseLanguageFile(bytes, languageFolder()));
}

Texts loadedTexts()
{
    return currentTable()->texts;
}

void loadTexts(const Texts& texts)
{
    publish(texts);
}

platform::Item languageFolder()
{
    return currentTable()->texts.folder;
}

QString getString(
    const QString& key, const QString& v1, const QString& v2, const QString& v3, const QString& v4)
{
    // Held for the whole lookup: a load meanwhile does not free the text under it.
    const std::shared_ptr<const Table> table = currentTable();
    const qsizetype index = table->firstIndex.value(key, -1);
    if (index < 0 || index >= table->texts.values.size()) return {};
    const QString& text = table->texts.values.at(index);

    static const std::array<QString, 4> markers
        = { QStringLiteral("<!%PLACEHOLDER#1%!>"), QStringLiteral("<!%PLACEHOLDER#2%!>"),
              QStringLiteral("<!%PLACEHOLDER#3%!>"), QStringLiteral("<!%PLACEHOLDER#4%!>") };
    const std::array<const QString*, 4> values = { &v1, &v2, &v3, &v4 };

    // One pass over the text as the file gave it: the first occurrence of each marker is found there,
    // never in a value already put in (a file name may hold anything).
    struct Hit {
        qsizetype pos;
        int marker;
    };
    std::array<Hit, 4> hits;
    int count = 0;
    for (int m = 0; m < 4; ++m) {
        const qsizetype pos = text.indexOf(markers[m]);
        if (pos >= 0) hits[count++] = { pos, m };
    }
    if (count == 0) return text;
        // GCC 12 at -O2 and above wrongly sees std::sort's insertion step index past a small std::array
        // (GCC bug 107986); the range is [begin, begin + count) with count <= 4.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    std::sort(hits.begin(), hits.begin() + count, [](const Hit& a, const Hit& b) { return a.pos < b.pos; });
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

    QString out;
    out.reserve(text.size() + v1.size() + v2.size() + v3.size() + v4.size());
    qsizetype from = 0;
    for (int i = 0; i < count; ++i) {
        out += QStringView(text).mid(from, hits[i].pos - from);
        out += *values[hits[i].marker];
        from = hits[i].pos + markers[hits[i].marker].size();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace multilingual

} // namespace core
