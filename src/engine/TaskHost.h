#pragma once
// What a task asks of the program around it and tells it. The program's windows answer in the GUI, the
// terminal answers in kavelin-task, a recorder answers in tests.
#include "core/Archives.h"
#include "platform/Item.h"
#include <QString>
#include <optional>

namespace engine {

// The preferences a task acts on: read when the task starts and again before its end actions, so a
// change made while it runs applies to its end.
struct TaskPreferences {
    bool movePartsToTrash = true;
    bool showFilesAfter = true;
    core::ArchivesPreference archives = core::ArchivesPreference::UnpackZipOpenOthers;
};

struct PasswordQuestion {
    QString title; // names the archive
    QString message;
};

struct PasswordAnswer {
    enum class Button { None, Action, Cancel };
    Button button = Button::None; // None: closed without a button; the task asks again
    QString password; // with Action
};

struct MissingPartQuestion {
    QString title; // names the missing part
    QString explanation;
    platform::Item folder; // where a chooser starts: the series' folder
};

// Every function is called on the main thread; where an answer is needed the worker waits for it, so an
// implementation may show a modal window. One host may serve several tasks at once.
class TaskHost {
public:
    virtual ~TaskHost() = default;

    virtual TaskPreferences preferences() = 0;
    virtual PasswordAnswer askPassword(const PasswordQuestion& question) = 0;
    // The file the user chose for the part; none when cancelled or when nobody can answer.
    virtual std::optional<platform::Item> askMissingPart(const MissingPartQuestion& question) = 0;
    // The task's one message about what went wrong; returns once it has been seen.
    virtual void showError(const QString& explanation) = 0;
    // The one message of a task that did its work, about what it could not tidy up afterwards (used-up
    // files left where they are); returns once it has been seen.
    virtual void showNote(const QString& explanation) = 0;
    virtual void reveal(const platform::ItemList& items) = 0; // show in the file manager
    virtual void open(const platform::Item& item) = 0; // open in its own program
    virtual void playTrashSound() = 0; // something went to the trash
};

// For a task that nobody watches: default preferences, every question cancelled, nothing shown.
class NullTaskHost final : public TaskHost {
public:
    TaskPreferences preferences() override { return {}; }
    PasswordAnswer askPassword(const PasswordQuestion&) override
    {
        return { PasswordAnswer::Button::Cancel, {} };
    }
    std::optional<platform::Item> askMissingPart(const MissingPartQuestion&) override { return std::nullopt; }
    void showError(const QString&) override { }
    void showNote(const QString&) override { }
    void reveal(const platform::ItemList&) override { }
    void open(const platform::Item&) override { }
    void playTrashSound() override { }
};

} // namespace engine
