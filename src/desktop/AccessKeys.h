#pragma once
// Access keys (the underlined letters of menus and buttons, Alt+letter), given out automatically when the
// texts are set, the way KDE's accelerator manager does: every text of one scope (a menu, the menu bar, a
// window's buttons) gets a letter no other text of that scope has, preferably the start of a word. The
// language files carry no "&"; their texts reach the controls with "&" doubled, so a literal "&" stays one.
#include <QChar>
#include <QStringList>

class QMenu;
class QMenuBar;
class QWidget;

namespace desktop {

// The texts of one scope, each with one access key unique among them: a key a text already has is kept
// unless an earlier text took it. A text with no letter or digit left keeps none.
QStringList withAccessKeys(const QStringList& texts);

// The text without its access key marker ("C&ut" gives "Cut"; a literal "&&" stays doubled).
QString withoutAccessKey(const QString& text);

// A text's access key in lower case ("C&ut" gives 'u', "Save && Go" none), null when it has none.
QChar accessKey(const QString& text);

// A menu's items (recursively its submenus' too), each menu its own scope.
void assignAccessKeys(QMenu* menu);
// The buttons and check boxes of a window; a menu bar of the window shares the window's Alt keys, so its
// titles are given out first, and keys of labels that lead to a field are kept. Tool buttons (toolbars,
// icons in lists) get none.
void assignAccessKeys(QWidget* window);

// Gives the menu bar's titles and its menus' items keys anew (after their texts were set), and keeps them
// keyed from then on: an item added or renamed, or a menu that opens, gets its keys at once. F10 opens
// the first menu, as on GNOME. Safe to call again.
void manageAccessKeys(QMenuBar* bar);

} // namespace desktop
