#include "app/shell/refusalwindow.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace zelko;

namespace {

// A reason may quote a settings file, whatever it holds: what the window shows, and what a user
// selects to copy, is that text as written, never markup made of it.
TEST(RefusalWindow, TheReasonIsShownAsWrittenNeverAsMarkup)
{
    const QString reason = QStringLiteral(
        R"(CONVEX_URL "<h1>BIG</h1><a href='x'>link</a>&amp;" in /etc/zelko/zelko.json: it must )"
        R"(begin with https:// or http://)");
    const std::unique_ptr<QMessageBox> box = makeRefusalWindow(reason);
    box->show();
    EXPECT_EQ(box->text(), QStringLiteral("zelko cannot start"));
    const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(label, nullptr);
    const_cast<QLabel *>(label)->setSelection(0, int(reason.size()));
    EXPECT_EQ(label->selectedText().toStdString(), reason.toStdString());
}

} // namespace
