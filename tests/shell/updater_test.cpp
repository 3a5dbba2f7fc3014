/*
 * Checks that each checkForUpdates call hands the configured landing URL to the opener callback,
 * here twice. It also checks that an opener returning false does not stop the call.
 */
#include "app/shell/updater.h"

#include <gtest/gtest.h>

using namespace zelko;

TEST(Updater, CheckForUpdatesOpensTheLandingSite)
{
    QList<QUrl> opened;
    Updater updater(QUrl(QStringLiteral("https://zelko.app")), [&](const QUrl &url) {
        opened.append(url);
        return false; // a desktop without a browser: nothing is reported
    });
    updater.checkForUpdates();
    updater.checkForUpdates();
    EXPECT_EQ(opened,
        (QList<QUrl> { QUrl(QStringLiteral("https://zelko.app")),
            QUrl(QStringLiteral("https://zelko.app")) }));
}
