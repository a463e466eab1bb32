#pragma once
// The task host of the program's windows: the preferences the user set, questions in sheets and
// choosers, the error box and the note, the file manager and the sound effects.
#include "engine/TaskHost.h"

namespace operations {

class GuiTaskHost final : public engine::TaskHost {
public:
    engine::TaskPreferences preferences() override;
    // The password sheet over the main window.
    engine::PasswordAnswer askPassword(const engine::PasswordQuestion& question) override;
    // A chooser of one file, application-modal: the question concerns no window in particular.
    std::optional<platform::Item> askMissingPart(const engine::MissingPartQuestion& question) override;
    void showError(const QString& explanation) override;
    // A message box that says the operation was completed, above what was left undone.
    void showNote(const QString& explanation) override;
    void reveal(const platform::ItemList& items) override;
    void open(const platform::Item& item) override;
    // Only when the user wants sound effects.
    void playTrashSound() override;
};

} // namespace operations
