#pragma once
// The update window's tests: a clean download folder, and an offer of a file from the fake service as the
// update check makes it.
#include "OnlineHarness.h"
#include "online/UpdateConnection.h"
#include <QStandardPaths>

class UpdateWindowTest : public OnlineTest {
protected:
    QString downloads;

    void SetUp() override
    {
        OnlineTest::SetUp();
        downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QDir(downloads).removeRecursively();
        QDir().mkpath(downloads);
    }

    // An offer of name at the fake's /files/ path, answered by reply; the window as the check left it.
    online::UpdateWindow& offer(const QString& name, const testsupport::FakeReply& reply)
    {
        service.answer("/files/" + QUrl::toPercentEncoding(name), reply);
        service.answer("/update/",
            testsupport::FakeReply { .status = 200,
                .body = "Kavelin 3.2\nUpdate\nhttp://dl.kavelin.invalid/files/" + name.toUtf8() + "\n"
                    + name.toUtf8() + "\nhttps://www.kavelin.invalid/download" });
        new online::UpdateConnection(true);
        EXPECT_TRUE(testsupport::spinUntil(
            [&] { return online::updateWindowExists() && online::updateWindow().fileName == name; }));
        return online::updateWindow();
    }

    bool waitClosed()
    {
        return testsupport::spinUntil([] { return !online::updateWindowExists(); });
    }
};
