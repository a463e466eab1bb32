/*
 * Turns names of any content into text a message can show on one line. displayName passes each
 * character through shown, which writes controls, separators and direction marks as escapes. It
 * then joins the pieces whole, or keeps a head and a tail around "…" when they exceed
 * MaxNameLength. displayNames lists at most MaxListedNames such names, with notes, and adds a
 * counted language line for the rest.
 */
#include "core/NameDisplay.h"
#include "core/Multilingual.h"
#include <QLocale>
#include <vector>

namespace core {

namespace namedisplay {

namespace {

// What stands on screen for one character of a name.
QString shown(char32_t c)
{
    switch (c) {
    case 0:
        return QStringLiteral("\\0");
    case '\t':
        return QStringLiteral("\\t");
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    default:
        break;
    }
    if (!isUnshown(c)) return QString::fromUcs4(&c, 1);
    const auto hex
        = [c](int digits) { return QString::number(uint(c), 16).toUpper().rightJustified(digits, u'0'); };
    if (c <= 0x9F) return QStringLiteral("\\x") + hex(2);
    return QStringLiteral("\\u") + hex(4);
}

} // namespace

bool isUnshown(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool invisible = c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || c == 0x061C
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return control || invisible;
}

QString displayName(const QString& name)
{
    // One piece per character of the name, so that a cut never splits an escape or a surrogate pair.
    std::vector<QString> pieces;
    qsizetype length = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        // A valid pair becomes one code point, so an astral character is one piece and is never
        // cut in half.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c))
            c = 0xFFFD; // half a pair is no character
        pieces.push_back(shown(c));
        length += pieces.back().size();
    }
    if (length <= MaxNameLength) {
        QString out;
        out.reserve(length);
        for (const QString& p : pieces)
            out += p;
        return out;
    }
    // The beginning and the end both tell: where a path starts, and which file it is.
    const qsizetype headRoom = MaxNameLength / 2;
    // With 120 the head gets 60 and the tail 59, leaving one for "…"; a piece that would overflow
    // its side is dropped whole, so the result may be shorter.
    const qsizetype tailRoom = MaxNameLength - 1 - headRoom;
    QString head;
    size_t front = 0;
    while (front < pieces.size() && head.size() + pieces[front].size() <= headRoom)
        head += pieces[front++];
    QString tail;
    size_t back = pieces.size();
    // Stopping at front keeps the tail from reusing pieces the head already holds.
    while (back > front && tail.size() + pieces[back - 1].size() <= tailRoom)
        tail.prepend(pieces[--back]);
    return head + QStringLiteral("…") + tail;
}

QString displayNames(const QStringList& names, const QStringList& notes)
{
    QStringList lines;
    const qsizetype shownCount = std::min(names.size(), MaxListedNames);
    for (qsizetype i = 0; i < shownCount; ++i) {
        QString line = displayName(names.at(i));
        if (!notes.value(i).isEmpty())
            line += QStringLiteral(" (") + displayName(notes.at(i)) + QLatin1Char(')');
        lines.append(line);
    }
    // With 25 names, 20 lines are shown and "AppMoreNames" gets "5", written in the system
    // locale's digits.
    if (names.size() > shownCount)
        lines.append(multilingual::languageText(
            "AppMoreNames", QLocale::system().toString(names.size() - shownCount)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace namedisplay

} // namespace core
