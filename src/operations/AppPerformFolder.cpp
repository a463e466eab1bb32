// Where a request puts its results: next to the chosen items when the program may write there, otherwise in
// a folder the user picks.
#include "core/App.h"
#include "core/Multilingual.h"
#include "engine/RequestRules.h"
#include "operations/claDialogWindow.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"

Item KavelinApp::CalculatePerformFolder(const ItemList& items, qint64 kind)
{
    PerformFolderDialogCancel = false;

    const Item candidate = requestrules::CommonFolder(items);
    if (candidate.isNull()) return {};
    if (platform::isWritable(candidate.path())) return candidate;

    platform::FileRequest request;
    request.parent = SheetParent();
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
