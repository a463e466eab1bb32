#pragma once
// Names of files and archive entries as messages show them. A name comes from the file system or from an
// archive and may hold anything but "/": a line end in it would forge lines of the message, a control
// character shows as nothing or as garbage, and a name of thousands of characters or a list of thousands
// of names makes a dialog taller than the screen, its buttons out of reach.
#include <QString>
#include <QStringList>

namespace core {

namespace namedisplay {

// Longest shown name, in characters; a longer one keeps its beginning and its end around "…".
constexpr qsizetype MaxNameLength = 120;
// Most names a list shows; a line "and N more" stands for the rest.
constexpr qsizetype MaxListedNames = 20;

// Whether the character shows as nothing, as garbage, or turns the way the text around it reads: C0 and C1
// controls and DEL, the line and paragraph separators, the text-direction marks, embeddings, overrides and
// isolates.
bool isUnshown(char32_t c);

// The name with control characters, line and paragraph separators and text-direction controls written
// as escapes ("\n", "\t", "\0", "\x01", "\u202E"), cut to MaxNameLength.
QString displayName(const QString& name);
// The names, each as displayName shows it, one per line, each followed by its note in brackets where notes
// has a non-empty one at its index; after MaxListedNames of them the language's "AppMoreNames" line counts
// the others.
QString displayNames(const QStringList& names, const QStringList& notes = {});

} // namespace namedisplay

} // namespace core
