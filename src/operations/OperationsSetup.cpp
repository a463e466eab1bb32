#include "operations/OperationsSetup.h"
#include "core/App.h"
#include "operations/Requests.h"
#include "operations/winPassword.h"
#include <QLineEdit>
#include <QPointer>

void InstallOperations()
{
    // The requests and the batching of documents, which starts when the application says they wait.
    operations::requests();

    // The caller has set App().SheetTitle and App().SheetMessage; the sheet reads them when it is made.
    App().hooks.askPassword = [] {
        using Answer = KavelinApp::Hooks::PasswordAnswer;
        // A second question while the shared sheet is still waiting (another task asking) gets a sheet
        // of its own: the shared one cannot be shown twice, and its loop lies further down the stack.
        const bool shared = !PasswordWindowExists() || !PasswordWindow().isVisible();
        QPointer<winPassword> w = shared ? &PasswordWindow() : new winPassword();

        claDialogButton* button = w->ShowModalWithin(SheetParent());
        Answer answer;
        if (w && button && button == w->ActionButton) {
            answer.button = Answer::Button::Action;
            answer.password = w->txtPassword->text();
        } else if (w && button && button == w->CancelButton) {
            answer.button = Answer::Button::Cancel;
        }

        if (shared) {
            ClosePasswordWindow();
        } else if (w) {
            w->close();
            w->deleteLater();
        }
        return answer;
    };
}
