// Where a request puts its results: next to the chosen items when the program may write there, otherwise in
// a folder the user picks.
#include "App.h"
#include "Dialogs.h"
#include "Files.h"
#include "Multilingual.h"

namespace {

// Whether folder is one of the folders above item (its parent, the parent's parent, ... up to "/").
// Folders are told apart by their paths as exact text; "/" has no parent and so covers nothing.
bool isAbove(const Item& folder, const Item& item)
{
    for (Item walk = item.parent(); !walk.isNull(); walk = walk.parent())
        if (walk.path() == folder.path()) return true;
    return false;
}

// The nearest folder above the first item that is also above every other item; none when the first
// item's chain of parents runs out first. Only the first item's ancestors are tried, so a folder among
// the items is never its own candidate: with a folder and an item inside it, the result is the folder's
// parent. With one item this is simply its parent.
Item candidateFolder(const ItemList& items)
{
    Item candidate = items.value(0);
    for (;;) {
        candidate = candidate.parent();
        if (candidate.isNull()) return {};
        bool coversAll = true;
        for (qsizetype i = 1; i < items.size() && coversAll; ++i)
            coversAll = isAbove(candidate, items.at(i));
        if (coversAll) return candidate;
    }
}

} // namespace

Item KavelinApp::CalculatePerformFolder(const ItemList& items, qint64 kind)
{
    PerformFolderDialogCancel = false;

    const Item candidate = candidateFolder(items);
    if (candidate.isNull()) return {};
    if (platform::isWritable(candidate.path())) return candidate;

    platform::FileRequest request;
    request.parent = hooks.mainWindow ? hooks.mainWindow() : nullptr;
    request.title = Multilingual::GetString(QStringLiteral("AppWhereIsWd"));
    request.actionButton = Multilingual::GetString(QStringLiteral("ButtonChoose"));
    if (kind >= 0 && kind <= 3)
        request.prompt = Multilingual::GetString(QStringLiteral("AppWhereIsWd")) + QLatin1Char('\n')
            + Multilingual::GetString(QStringLiteral("AppWhereIsWdExplanation") + QString::number(kind));
    request.folder = candidate.path();

    const QString chosen = platform::dialogs().chooseFolder(request);
    if (chosen.isEmpty()) {
        PerformFolderDialogCancel = true;
        return {};
    }
    // Returned as chosen: the callers test writability themselves, each with its own message.
    return Item::fromUserPath(chosen);
}
