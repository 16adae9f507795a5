// The receive view on the Qt kit: a log that only appends, at the end whatever the caret does,
// and keeps its last lines, so a flood of datagrams costs each one the same.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextCursor>
#include <chrono>

#include "kit/qt/QtKit.h"
#include "kit/qt/QtWindow.h"
#include "mainwindow/CHDMIMatrixDlg.h"
#include "mainwindow/ControlIds.h"
#include "tests/support/QtTestApplication.h"

namespace hmc::test {
namespace {

struct NoHandler : kit::WindowHandler {};

TEST(RxViewOnQt, AppendsAtTheEndAndKeepsTheLastLines) {
    kit::qt::QtKit kit;
    NoHandler handler;
    auto main = kit.CreateDialog(IDD_MAIN, handler, nullptr, false);
    ASSERT_NE(main, nullptr);
    auto* qt = dynamic_cast<kit::qt::QtWindow*>(main.get());
    ASSERT_NE(qt, nullptr);
    auto* view = qobject_cast<QPlainTextEdit*>(qt->ControlWidget(IDC_RX_VIEW));
    ASSERT_NE(view, nullptr);

    main->AppendLog(IDC_RX_VIEW, "61 ", RX_VIEW_MAX_LINES);
    // The operator clicked at the start of the view: the log still goes on at its end.
    QTextCursor caret = view->textCursor();
    caret.movePosition(QTextCursor::Start);
    view->setTextCursor(caret);
    main->AppendLog(IDC_RX_VIEW, "62 \r\n", RX_VIEW_MAX_LINES);
    EXPECT_EQ(main->Text(IDC_RX_VIEW), "61 62 \n");

    for (int k = 0; k < 3 * RX_VIEW_MAX_LINES; ++k)
        main->AppendLog(IDC_RX_VIEW, "L" + std::to_string(k) + "\r\n", RX_VIEW_MAX_LINES);
    main->AppendLog(IDC_RX_VIEW, "AB ", RX_VIEW_MAX_LINES);
    EXPECT_EQ(view->document()->blockCount(), RX_VIEW_MAX_LINES);
    const std::string text = main->Text(IDC_RX_VIEW);
    const std::string last = "L" + std::to_string(3 * RX_VIEW_MAX_LINES - 1) + "\nAB ";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.rfind("L" + std::to_string(2 * RX_VIEW_MAX_LINES + 1) + "\n", 0), 0u);
}

}  // namespace
}  // namespace hmc::test
