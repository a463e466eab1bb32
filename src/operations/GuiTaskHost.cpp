/*
 * Answers the engine's task-host calls with the program's windows. Preferences are copied from the
 * application's settings. Password and missing-part questions go to the user in a sheet or a file
 * chooser. Messages, revealing, opening and the trash sound are passed on to the application
 * object and the desktop helpers.
 */
#include "operations/GuiTaskHost.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Preferences.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "operations/DialogWindow.h"
#include "operations/PasswordSheet.h"
#include <QPointer>

namespace operations {

engine::TaskPreferences GuiTaskHost::preferences()
{
    // Without a preferences object, the task gets the defaults of TaskPreferences unchanged.
    engine::TaskPreferences s;
    if (const core::Preferences* p = app::kavelinApp().preferences()) {
        s.movePartsToTrash = p->movePartsToTrash;
        s.showFilesAfter = p->showFilesAfter;
        s.archives = p->archives;
    }
    return s;
}

engine::PasswordAnswer GuiTaskHost::askPassword(const engine::PasswordQuestion& question)
{
    using Answer = engine::PasswordAnswer;
    // A second question while the shared sheet is still waiting (another task asking) gets a sheet of its
    // own: the shared one cannot be shown twice, and its loop lies further down the stack.
    const bool shared = !passwordWindowExists() || !passwordWindow().isVisible();
    // QPointer, because the sheet may be deleted while ask() waits; then the non-shared branch
    // below has nothing left to close.
    QPointer<PasswordSheet> w = shared ? &passwordWindow(question.title, question.message)
                                       : new PasswordSheet(question.title, question.message);

    const PasswordChoice choice = w->ask(sheetParent());
    // A sheet closed without either button leaves the answer as constructed, with no password.
    Answer answer;
    if (choice.ended == PasswordChoice::Ended::Confirmed) {
        answer.button = Answer::Button::Action;
        answer.password = choice.password;
    } else if (choice.ended == PasswordChoice::Ended::Cancelled) {
        answer.button = Answer::Button::Cancel;
    }

    if (shared) {
        closePasswordWindow();
    } else if (w) {
        w->close();
        w->deleteLater();
    }
    return answer;
}

std::optional<platform::Item> GuiTaskHost::askMissingPart(const engine::MissingPartQuestion& question)
{
    desktop::FileRequest r;
    r.parent = nullptr;
    r.title = question.title;
    r.prompt = question.explanation;
    r.folder = question.folder.path();
    r.multiple = false;
    // value(0) gives an empty string when nothing was chosen, which ends the question with no
    // item.
    const QString chosen = desktop::dialogs().openFiles(r).value(0);
    if (chosen.isEmpty()) return std::nullopt;
    return platform::Item::fromUserPath(chosen);
}

void GuiTaskHost::showError(const QString& explanation)
{
    app::kavelinApp().error(explanation);
}

void GuiTaskHost::showNote(const QString& explanation)
{
    app::kavelinApp().note(explanation);
}

void GuiTaskHost::reveal(const platform::ItemList& items)
{
    desktop::showFiles(items);
}

void GuiTaskHost::open(const platform::Item& item)
{
    desktop::openFile(item.path());
}

void GuiTaskHost::playTrashSound()
{
    app::kavelinApp().playSound(app::sndDragToTrash());
}

} // namespace operations
