#include "operations/GuiTaskHost.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/claPreferences.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "operations/claDialogWindow.h"
#include "operations/winPassword.h"
#include <QPointer>

namespace operations {

engine::TaskPreferences GuiTaskHost::preferences()
{
    engine::TaskPreferences s;
    if (const claPreferences* p = App().preferences()) {
        s.movePartsToTrash = p->MovePartsToTrash;
        s.showFilesAfter = p->ShowFilesAfter;
        s.archives = p->Archives;
    }
    return s;
}

engine::PasswordAnswer GuiTaskHost::askPassword(const engine::PasswordQuestion& question)
{
    using Answer = engine::PasswordAnswer;
    // A second question while the shared sheet is still waiting (another task asking) gets a sheet of its
    // own: the shared one cannot be shown twice, and its loop lies further down the stack.
    const bool shared = !PasswordWindowExists() || !PasswordWindow().isVisible();
    QPointer<winPassword> w = shared ? &PasswordWindow(question.title, question.message)
                                     : new winPassword(question.title, question.message);

    const PasswordChoice choice = w->ask(SheetParent());
    Answer answer;
    if (choice.ended == PasswordChoice::Ended::Confirmed) {
        answer.button = Answer::Button::Action;
        answer.password = choice.password;
    } else if (choice.ended == PasswordChoice::Ended::Cancelled) {
        answer.button = Answer::Button::Cancel;
    }

    if (shared) {
        ClosePasswordWindow();
    } else if (w) {
        w->close();
        w->deleteLater();
    }
    return answer;
}

std::optional<platform::Item> GuiTaskHost::askMissingPart(const engine::MissingPartQuestion& question)
{
    platform::FileRequest r;
    r.parent = nullptr;
    r.title = question.title;
    r.prompt = question.explanation;
    r.folder = question.folder.path();
    r.multiple = false;
    const QString chosen = platform::dialogs().openFiles(r).value(0);
    if (chosen.isEmpty()) return std::nullopt;
    return platform::Item::fromUserPath(chosen);
}

void GuiTaskHost::showError(const QString& explanation)
{
    App().Error(explanation);
}

void GuiTaskHost::showNote(const QString& explanation)
{
    App().Note(explanation);
}

void GuiTaskHost::reveal(const platform::ItemList& items)
{
    platform::showFiles(items);
}

void GuiTaskHost::open(const platform::Item& item)
{
    platform::openFile(item.path());
}

void GuiTaskHost::playTrashSound()
{
    App().PlaySound(sndDragToTrash());
}

} // namespace operations
