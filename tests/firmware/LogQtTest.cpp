// The firmware page's log on the Qt kit: lines go in at the caret, Windows line ends become line
// breaks, and a failed upgrade turns only the text red.

#include <gtest/gtest.h>

#include <QPalette>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "kit/qt/QtKit.h"
#include "kit/qt/QtWindow.h"
#include "pages/CFWDlg.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::test {
namespace {

struct NoHandler : kit::WindowHandler {};

TEST(FirmwareLogOnQt, LinesGoInAtTheCaretAndOnlyTheTextTurnsRed) {
    kit::qt::QtKit kit;
    NoHandler handler;
    auto page = kit.CreateDialog(IDD_FIRMWARE, handler, nullptr, false);
    ASSERT_NE(page, nullptr);
    auto* qt = dynamic_cast<kit::qt::QtWindow*>(page.get());
    ASSERT_NE(qt, nullptr);
    auto* log = qobject_cast<QPlainTextEdit*>(qt->ControlWidget(IDC_FW_LOG));
    ASSERT_NE(log, nullptr);

    page->SetText(IDC_FW_LOG, "");
    page->InsertAtCaret(IDC_FW_LOG, "->MCUアップグレード中...\r\n");
    page->InsertAtCaret(IDC_FW_LOG, "->MCUアップグレード失敗\r\n");
    EXPECT_EQ(page->Text(IDC_FW_LOG), "->MCUアップグレード中...\n->MCUアップグレード失敗\n");

    // The operator put the caret at the start: the next line goes in there.
    QTextCursor caret = log->textCursor();
    caret.movePosition(QTextCursor::Start);
    log->setTextCursor(caret);
    page->InsertAtCaret(IDC_FW_LOG, "x\r\n");
    EXPECT_EQ(page->Text(IDC_FW_LOG), "x\n->MCUアップグレード中...\n->MCUアップグレード失敗\n");

    const QColor base = log->palette().color(QPalette::Base);
    page->SetControlTextColor(IDC_FW_LOG, {255, 0, 0, 255});
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(log->palette().color(QPalette::Base), base);
    page->SetControlTextColor(IDC_FW_LOG, {0, 0, 0, 255});
    EXPECT_EQ(log->palette().color(QPalette::Text), QColor(0, 0, 0));
}

}  // namespace
}  // namespace hmc::test
