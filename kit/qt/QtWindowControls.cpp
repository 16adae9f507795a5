// QtWindow: reading and changing one control (text, check, enabled, shown, place, colours, font,
// icon, picture, progress), whatever its kind.

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextCursor>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/Fonts.h"
#include "kit/qt/PictureWidget.h"
#include "kit/qt/PushButton.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

using res::ControlKind;

// Each kind writes its own text property. The three-kind switch in Text() reads them back the same
// way.
void QtWindow::SetText(int id, std::string_view utf8) {
    Control* c = Find(id);
    if (!c) return;
    const QString text = FromUtf8(utf8);
    switch (c->kind) {
        case ControlKind::PushButton:
        case ControlKind::PushCheckBox:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            static_cast<QAbstractButton*>(c->widget)->setText(text);
            break;
        case ControlKind::GroupBox:
            static_cast<QGroupBox*>(c->widget)->setTitle(text);
            break;
        case ControlKind::Static:
        case ControlKind::StaticCenter:
            static_cast<QLabel*>(c->widget)->setText(text);
            break;
        case ControlKind::Edit:
            // Kept before the write so that a later tool write to a read-only field is undone to
            // this text.
            c->programText = text;
            // Holds EditTextChanged silent, so the program's own text never reaches the handler as
            // EditChanged.
            ++settingText_;
            static_cast<QLineEdit*>(c->widget)->setText(text);
            --settingText_;
            break;
        case ControlKind::MultiEdit:
            static_cast<QPlainTextEdit*>(c->widget)->setPlainText(
                QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            break;
        case ControlKind::DropList:
        case ControlKind::ListBox:
        case ControlKind::Picture:
        case ControlKind::Progress:
            // These kinds take no text, and returning here also skips the name update.
            return;
    }
    // Buttons, labels and group boxes are named by their current text, so the name follows the new
    // text.
    UpdateAccessibleName(*c);
}

// An unknown id gives the same empty string as an empty control. A drop list yields the text of
// its current item.
std::string QtWindow::Text(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    switch (c->kind) {
        case ControlKind::PushButton:
        case ControlKind::PushCheckBox:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return ToUtf8(static_cast<QAbstractButton*>(c->widget)->text());
        case ControlKind::GroupBox:
            return ToUtf8(static_cast<QGroupBox*>(c->widget)->title());
        case ControlKind::Static:
        case ControlKind::StaticCenter:
            return ToUtf8(static_cast<QLabel*>(c->widget)->text());
        case ControlKind::Edit:
            return ToUtf8(static_cast<QLineEdit*>(c->widget)->text());
        case ControlKind::MultiEdit:
            return ToUtf8(static_cast<QPlainTextEdit*>(c->widget)->toPlainText());
        case ControlKind::DropList:
            return ToUtf8(static_cast<QComboBox*>(c->widget)->currentText());
        case ControlKind::ListBox:
        case ControlKind::Picture:
        case ControlKind::Progress:
            return {};
    }
    return {};
}

// Plain push buttons are not checkable and are left alone. Checking a radio here does not clear
// the others in its group, and no Clicked is sent.
void QtWindow::SetCheck(int id, bool checked) {
    Control* c = Find(id);
    if (!c || !IsButtonKind(c->kind)) return;
    auto* button = static_cast<QAbstractButton*>(c->widget);
    if (button->isCheckable()) button->setChecked(checked);
}

bool QtWindow::Checked(int id) const {
    const Control* c = Find(id);
    if (!c || !IsButtonKind(c->kind)) return false;
    return static_cast<QAbstractButton*>(c->widget)->isChecked();
}

void QtWindow::Enable(int id, bool enabled) {
    if (Control* c = Find(id)) c->widget->setEnabled(enabled);
}

bool QtWindow::Enabled(int id) const {
    const Control* c = Find(id);
    // isEnabledTo ignores whether the dialog widget itself is disabled. It counts only the control
    // and widgets between it and the dialog.
    return c && c->widget->isEnabledTo(widget_.data());
}

void QtWindow::Show(int id, bool shown) {
    if (Control* c = Find(id)) c->widget->setVisible(shown);
}

bool QtWindow::Visible(int id) const {
    const Control* c = Find(id);
    // isVisibleTo is true for a control that would show once the dialog is shown, even while the
    // dialog is hidden.
    return c && c->widget->isVisibleTo(widget_.data());
}

void QtWindow::MoveControl(int id, Rect px) {
    Control* c = Find(id);
    if (!c) return;
    // A drop list ignores px.h. After MoveControl(id, {10, 20, 100, 150}), ControlRect reports
    // DROP_LIST_HEIGHT as its height, not 150.
    const int height = c->kind == ControlKind::DropList ? DROP_LIST_HEIGHT : px.h;
    // Negative widths or heights become 0.
    c->widget->setGeometry(px.x, px.y, std::max(0, px.w), std::max(0, height));
}

Rect QtWindow::ControlRect(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    const QRect g = c->widget->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void QtWindow::SetControlColors(int id, Color text, Color background) {
    Control* c = Find(id);
    if (!c) return;
    const QColor fg = ToQColor(text);
    const QColor bg = ToQColor(background);
    QPalette palette = c->widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, fg);
    }
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        palette.setColor(role, bg);
    }
    c->widget->setPalette(palette);
    // Only these kinds get their Window colour painted behind them, through autoFillBackground.
    // Once set it stays on, and later colour changes keep using it.
    const bool fills = c->kind == ControlKind::Static || c->kind == ControlKind::StaticCenter ||
                       c->kind == ControlKind::CheckBox || c->kind == ControlKind::RadioButton ||
                       c->kind == ControlKind::Picture;
    if (fills) c->widget->setAutoFillBackground(true);
    c->widget->update();
}

void QtWindow::SetControlFont(int id, const FontSpec& font) {
    // The spec is mapped against the window's own font.
    if (Control* c = Find(id)) c->widget->setFont(MapFont(font, widget_->font()));
}

void QtWindow::SetIconButton(int id, Icon normal, Icon hover, std::string_view tooltip,
                             Color background) {
    Control* c = Find(id);
    if (!c) return;
    // Controls whose widget is not a PushButton are ignored without notice.
    auto* button = dynamic_cast<PushButton*>(c->widget);
    if (!button) return;
    button->SetIcons(normal, hover, ToQColor(background));
    // The tooltip goes into the record before the name update, which falls back to it when the
    // button text is empty.
    c->tooltip = std::string(tooltip);
    button->setToolTip(FromUtf8(tooltip));
    UpdateAccessibleName(*c);
}

void QtWindow::SetPicture(int id, int bitmapId, std::string_view name) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::Picture) return;
    c->bitmap = bitmapId;
    // The picture is named by this text. When the text is empty, the name becomes "picture" and
    // the bitmap id, not the control id.
    c->pictureName = std::string(name);
    static_cast<PictureWidget*>(c->widget)->SetBitmapId(bitmapId);
    UpdateAccessibleName(*c);
}

void QtWindow::SetRange(int id, int lo, int hi) {
    Control* c = Find(id);
    if (c && c->kind == ControlKind::Progress) {
        // An inverted range collapses to its low end: SetRange(id, 5, 2) gives 5..5. This keeps
        // minimum at or below maximum for the clamp in SetPos.
        static_cast<QProgressBar*>(c->widget)->setRange(lo, std::max(lo, hi));
    }
}

void QtWindow::SetPos(int id, int pos) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::Progress) return;
    auto* bar = static_cast<QProgressBar*>(c->widget);
    // With a range of 0..100, a position of 150 becomes 100 and -3 becomes 0.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

int QtWindow::Pos(int id) const {
    const Control* c = Find(id);
    // A missing or non-progress control reads as 0, the same as a bar at 0.
    if (!c || c->kind != ControlKind::Progress) return 0;
    return static_cast<QProgressBar*>(c->widget)->value();
}

void QtWindow::InsertAtCaret(int id, std::string_view utf8) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::MultiEdit) return;
    auto* edit = static_cast<QPlainTextEdit*>(c->widget);
    QTextCursor caret = edit->textCursor();
    // insertText replaces any selected text. The cursor then sits after the inserted text and is
    // kept in view.
    caret.insertText(FromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    edit->setTextCursor(caret);
    edit->ensureCursorVisible();
}

void QtWindow::AppendLog(int id, std::string_view utf8, int maxLines) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::MultiEdit) return;
    auto* edit = static_cast<QPlainTextEdit*>(c->widget);
    // The document drops its oldest blocks itself, one per line, as new ones come in.
    if (edit->maximumBlockCount() != std::max(maxLines, 1))
        edit->setMaximumBlockCount(std::max(maxLines, 1));
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    // No line break is added. Text without a trailing newline continues the last line, and the
    // caret moves to the end.
    end.insertText(FromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    edit->setTextCursor(end);
    edit->ensureCursorVisible();
}

// Unlike SetControlColors, this leaves background roles and autoFillBackground alone.
void QtWindow::SetControlTextColor(int id, Color text) {
    Control* c = Find(id);
    if (!c) return;
    const QColor fg = ToQColor(text);
    QPalette palette = c->widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, fg);
    }
    c->widget->setPalette(palette);
    c->widget->update();
}

}  // namespace kit::qt
