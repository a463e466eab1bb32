#include "desktop/AccessKeys.h"
#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>
#include <functional>

namespace desktop {

namespace {

// A text taken apart: what shows (a literal "&" still doubled) and which of its characters is marked.
struct Marked {
    QString bare;
    qsizetype key = -1;
};

Marked parse(const QString& text)
{
    Marked m;
    m.bare.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&')) {
            m.bare += text.at(i);
        } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            m.bare += QLatin1String("&&");
            ++i;
        } else if (m.key < 0 && i + 1 < text.size()) {
            m.key = m.bare.size();
        }
        // A second marker marks nothing (the toolkit takes the first): it goes.
    }
    return m;
}

// How good a key a character makes, best first; -1 for none. Letters every keyboard has come before the
// rest, and the start of a word before its middle.
int rank(const QString& bare, qsizetype i)
{
    const QChar c = bare.at(i);
    if (!c.isLetterOrNumber()) return -1;
    const bool wordStart = i == 0 || !bare.at(i - 1).isLetterOrNumber();
    const bool plain = c.unicode() < 128;
    return (plain ? 0 : 2) + (wordStart ? 0 : 1);
}
constexpr int WorstRank = 3;

// Gives the texts read by get their keys and writes back the ones that changed; anew drops the keys they
// had first.
void assign(const QList<std::function<QString()>>& get, const QList<std::function<void(const QString&)>>& set,
    bool anew = false)
{
    QStringList texts, bare;
    for (const auto& g : get) {
        texts << g();
        bare << (anew ? withoutAccessKey(texts.last()) : texts.last());
    }
    const QStringList keyed = withAccessKeys(bare);
    for (qsizetype i = 0; i < keyed.size(); ++i)
        if (keyed.at(i) != texts.at(i)) set.at(i)(keyed.at(i));
}

// The visible items of a menu or menu bar, without separators and texts that are empty.
QList<QAction*> textItems(const QList<QAction*>& actions)
{
    QList<QAction*> items;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->isVisible() && !a->text().isEmpty()) items << a;
    return items;
}

void assignActions(const QList<QAction*>& actions, bool anew = false)
{
    QList<std::function<QString()>> get;
    QList<std::function<void(const QString&)>> set;
    for (QAction* a : textItems(actions)) {
        get << [a] { return a->text(); };
        set << [a](const QString& t) { a->setText(t); };
    }
    assign(get, set, anew);
}

// The window's buttons in the order they choose their keys: its default button, then the other push
// buttons, then check boxes and the like.
QList<QAbstractButton*> windowButtons(QWidget* window)
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->window() == window && !qobject_cast<QToolButton*>(b) && !b->text().isEmpty()) buttons << b;
    const auto order = [](const QAbstractButton* b) {
        const auto* p = qobject_cast<const QPushButton*>(b);
        return p ? (p->isDefault() ? 0 : 1) : 2;
    };
    std::stable_sort(buttons.begin(), buttons.end(),
        [&](const QAbstractButton* a, const QAbstractButton* b) { return order(a) < order(b); });
    return buttons;
}

// Keeps the keys of a menu or the menu bar current: items are added, hidden and renamed while the program
// runs (the window list, Show/Hide Toolbar, also on every key press while a menu is open), and an item that
// lost its key must have it back before the key reaches the menu.
class MenuKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
        case QEvent::ActionRemoved:
            break;
        default:
            return false;
        }
        // Our own renaming changes actions too: those changes need nothing more.
        if (busy) return false;
        busy = true;
        if (auto* menu = qobject_cast<QMenu*>(watched))
            assignActions(menu->actions());
        else if (auto* bar = qobject_cast<QMenuBar*>(watched))
            assignActions(bar->actions());
        busy = false;
        return false;
    }

    bool busy = false;
};

// Every menu of the bar, each menu and the bar a scope; anew: as if no text had a key yet.
void assignMenuBar(QMenuBar* bar, bool anew)
{
    QList<QList<QAction*>> scopes { bar->actions() };
    for (qsizetype i = 0; i < scopes.size(); ++i)
        for (QAction* a : textItems(scopes.at(i)))
            if (a->menu()) scopes << a->menu()->actions();
    for (const QList<QAction*>& scope : std::as_const(scopes))
        assignActions(scope, anew);
}

} // namespace

QStringList withAccessKeys(const QStringList& texts)
{
    QList<Marked> parsed;
    for (const QString& t : texts)
        parsed << parse(t);
    QSet<QChar> used;
    QList<qsizetype> chosen(texts.size(), -1);
    // Keys the texts have already, first come first served.
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        const Marked& m = parsed.at(i);
        if (m.key < 0 || rank(m.bare, m.key) < 0) continue;
        const QChar k = m.bare.at(m.key).toLower();
        if (used.contains(k)) continue;
        used.insert(k);
        chosen[i] = m.key;
    }
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        const QString& bare = parsed.at(i).bare;
        for (int wanted = 0; chosen.at(i) < 0 && wanted <= WorstRank; ++wanted)
            for (qsizetype j = 0; j < bare.size(); ++j)
                if (rank(bare, j) == wanted && !used.contains(bare.at(j).toLower())) {
                    used.insert(bare.at(j).toLower());
                    chosen[i] = j;
                    break;
                }
    }
    QStringList out;
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        QString t = parsed.at(i).bare;
        if (chosen.at(i) >= 0) t.insert(chosen.at(i), QLatin1Char('&'));
        out << t;
    }
    return out;
}

QString withoutAccessKey(const QString& text)
{
    return parse(text).bare;
}

QChar accessKey(const QString& text)
{
    const Marked m = parse(text);
    return m.key < 0 ? QChar() : m.bare.at(m.key).toLower();
}

void assignAccessKeys(QMenu* menu)
{
    assignActions(menu->actions());
    for (QAction* a : textItems(menu->actions()))
        if (a->menu() && a->menu() != menu) assignAccessKeys(a->menu());
}

void assignAccessKeys(QWidget* window)
{
    QList<std::function<QString()>> get;
    QList<std::function<void(const QString&)>> set;
    // Labels that lead to a field with a key of their own ("File &name:" in the toolkit's file dialog)
    // keep it; the buttons choose around them.
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->window() == window && l->buddy() && !accessKey(l->text()).isNull()) {
            get << [l] { return l->text(); };
            set << [](const QString&) {};
        }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        if (bar->window() == window)
            for (QAction* a : textItems(bar->actions())) {
                get << [a] { return a->text(); };
                set << [a](const QString& t) { a->setText(t); };
            }
    for (QAbstractButton* b : windowButtons(window)) {
        get << [b] { return b->text(); };
        set << [b](const QString& t) { b->setText(t); };
    }
    assign(get, set);
}

void manageAccessKeys(QMenuBar* bar)
{
    const QString keeperName = QStringLiteral("accessKeys");
    auto* keeper = dynamic_cast<MenuKeys*>(bar->findChild<QObject*>(keeperName, Qt::FindDirectChildrenOnly));
    if (!keeper) {
        keeper = new MenuKeys(bar);
        keeper->setObjectName(keeperName);
        auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar);
        f10->setObjectName(QStringLiteral("openFirstMenu"));
        f10->setContext(Qt::WindowShortcut);
        QObject::connect(f10, &QShortcut::activated, bar, [bar] {
            for (QAction* a : bar->actions())
                if (a->menu() && a->isVisible() && a->isEnabled()) {
                    bar->setActiveAction(a);
                    return;
                }
        });
    }
    QList<QMenu*> menus = bar->findChildren<QMenu*>();
    for (qsizetype i = 0; i < menus.size(); ++i)
        for (QAction* a : menus.at(i)->actions())
            if (a->menu() && !menus.contains(a->menu())) menus << a->menu();
    for (QAction* a : bar->actions())
        if (a->menu() && !menus.contains(a->menu())) menus << a->menu();
    // Installed once however often it is asked.
    bar->installEventFilter(keeper);
    for (QMenu* menu : std::as_const(menus))
        menu->installEventFilter(keeper);
    // The texts were just set, perhaps in another language, each change keyed as it came: the whole bar
    // is keyed anew, as if its texts had come all at once.
    keeper->busy = true;
    assignMenuBar(bar, true);
    keeper->busy = false;
}

} // namespace desktop
