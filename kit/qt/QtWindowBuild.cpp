// QtWindow: one child widget per template control, made by the control's kind, and what those
// widgets report back (clicks, selections, edits).

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/PictureWidget.h"
#include "kit/qt/PushButton.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

using res::ControlKind;

// Radio groups follow the template order. A radio opens a new group when it has the group flag or
// when no group is open. Any other control with the group flag closes the open group. For example,
// radio (flag), radio, static (flag), radio gives groups 0, 0, -1, 1. A radio, then an edit
// without the flag, then a radio puts both radios in group 0.
void QtWindow::CreateControls(const QFont& font) {
    int group = -1;
    int groups = 0;
    for (const res::ControlDef& def : tpl_.controls) {
        if (def.kind == ControlKind::RadioButton) {
            if (def.group || group < 0) group = groups++;
        } else if (def.group) {
            group = -1;
        }
        // Non-radios get -1, so RadioClicked, which only looks at radios, never pairs them with
        // anything.
        const int radioGroup = def.kind == ControlKind::RadioButton ? group : -1;
        QWidget* w = CreateControl(def);
        w->setFont(font);
        controls_.push_back(Control{def.id,
                                    def.kind,
                                    w,
                                    radioGroup,
                                    def.tooltip,
                                    def.bitmap,
                                    def.sorted,
                                    {},
                                    FromUtf8(def.text)});
        if (!def.tooltip.empty()) w->setToolTip(FromUtf8(def.tooltip));
        w->setEnabled(def.enabled);
        if (!def.visible) w->hide();
        // This runs after the record is pushed because the name falls back to the record's
        // tooltip, or to the bitmap for a picture.
        UpdateAccessibleName(controls_.back());
    }
    // The first control of the template lies on top, as in the framework.
    for (Control& c : controls_) c.widget->lower();
    // This comes after the loop because it looks at the whole template and finds label widgets by
    // id, so every control must already exist.
    DescribeContext();
}

QWidget* QtWindow::CreateControl(const res::ControlDef& def) {
    DialogWidget* parent = widget_.data();
    const res::PxRect px = res::ToPixels(def);
    const QString text = FromUtf8(def.text);
    const int id = def.id;
    // The lambdas capture this copy of state_ and the id, not this, and reach the window only
    // through Dispatch.
    auto st = state_;
    auto notify = [st, id](Notify code) {
        Dispatch(st, [&](QtWindow& w) { w.handler_.OnCommand(id, code); });
    };
    QWidget* w = nullptr;

    switch (def.kind) {
        case ControlKind::PushButton:
        case ControlKind::PushCheckBox: {
            auto* button = new PushButton(parent);
            button->setText(text);
            if (def.kind == ControlKind::PushCheckBox) {
                button->setCheckable(true);
                button->setChecked(def.checked);
            }
            // QAbstractButton::clicked comes from the user's click, not from setChecked, so
            // SetCheck sends no Clicked notification.
            QObject::connect(button, &QAbstractButton::clicked, button,
                             [notify] { notify(Notify::Clicked); });
            w = button;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, parent);
            box->setChecked(def.checked);
            QObject::connect(box, &QAbstractButton::clicked, box,
                             [notify] { notify(Notify::Clicked); });
            w = box;
            break;
        }
        case ControlKind::RadioButton: {
            auto* radio = new QRadioButton(text, parent);
            // Exclusivity is kept by RadioClicked: a program may set or clear any radio.
            radio->setAutoExclusive(false);
            radio->setChecked(def.checked);
            QObject::connect(radio, &QAbstractButton::clicked, radio, [st, radio, id] {
                // RadioClicked runs before OnCommand, so the handler already sees the group's new
                // checks.
                Dispatch(st, [&](QtWindow& w) {
                    w.RadioClicked(radio);
                    w.handler_.OnCommand(id, Notify::Clicked);
                });
            });
            w = radio;
            break;
        }
        case ControlKind::GroupBox: {
            auto* box = new QGroupBox(text, parent);
            // Controls are lowered in template order, which leaves a group box listed before its
            // contents on top of them. It is transparent to the mouse so clicks reach the controls
            // inside.
            box->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            w = box;
            break;
        }
        case ControlKind::Static:
        case ControlKind::StaticCenter: {
            auto* label = new QLabel(parent);
            // Plain text, so markup-like characters in a template text show as typed.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            label->setWordWrap(true);
            label->setAlignment(
                Qt::AlignTop |
                (def.kind == ControlKind::StaticCenter ? Qt::AlignHCenter : Qt::AlignLeft));
            label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            w = label;
            break;
        }
        case ControlKind::DropList: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(false);
            // Rows are the pixels the template adds beyond the closed height, divided by 18. A
            // surplus of 90 gives 5 rows, and a surplus of none or less still gives 1.
            const int rows = (px.h - DROP_LIST_HEIGHT) / 18;
            combo->setMaxVisibleItems(std::max(1, rows));
            // activated comes from a user's choice, even of the same item, not from
            // setCurrentIndex. SelChange is always sent before SelEndOk.
            QObject::connect(combo, &QComboBox::activated, combo, [notify] {
                notify(Notify::SelChange);
                notify(Notify::SelEndOk);
            });
            w = combo;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(parent);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            w = list;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, parent);
            edit->setReadOnly(def.readOnly);
            // Every change that is not the program's own: typing, and also an assistive tool
            // setting the text, which QLineEdit does not count as an edit.
            QObject::connect(edit, &QLineEdit::textChanged, edit, [st, id] {
                Dispatch(st, [&](QtWindow& w) { w.EditTextChanged(id); });
            });
            w = edit;
            break;
        }
        case ControlKind::MultiEdit: {
            auto* edit = new QPlainTextEdit(parent);
            // CRLF pairs become LF so no stray '\r' stays in the document.
            edit->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            edit->setReadOnly(def.readOnly);
            w = edit;
            break;
        }
        case ControlKind::Picture:
            w = new PictureWidget(def.bitmap, parent);
            break;
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            w = bar;
            break;
        }
    }
    // The template height of a drop list includes its open list, so the widget gets the fixed
    // closed height. MoveControl does the same.
    const int height = def.kind == ControlKind::DropList ? DROP_LIST_HEIGHT : px.h;
    w->setGeometry(px.x, px.y, px.w, height);
    return w;
}

// With auto-exclusivity off, a click on a checked radio would clear it. setChecked(&c == hit)
// checks it again and clears only the other radios of its group.
void QtWindow::RadioClicked(QWidget* clicked) {
    const Control* hit = nullptr;
    for (const Control& c : controls_) {
        if (c.widget == clicked) hit = &c;
    }
    if (!hit) return;
    for (const Control& c : controls_) {
        if (c.kind == ControlKind::RadioButton && c.group == hit->group) {
            static_cast<QAbstractButton*>(c.widget)->setChecked(&c == hit);
        }
    }
}

void QtWindow::EditTextChanged(int id) {
    // settingText_ is a counter, not a flag, so nested program writes stay muted until the
    // outermost one ends.
    if (settingText_ > 0) return;  // the program's own SetText
    Control* c = Find(id);
    if (!c) return;
    auto* edit = static_cast<QLineEdit*>(c->widget);
    if (edit->isReadOnly()) {
        // Only the program writes a read-only field (a file it has accepted, say); a tool that
        // writes one anyway is undone, as the keyboard could not have done it.
        ++settingText_;
        edit->setText(c->programText);
        --settingText_;
        return;
    }
    handler_.OnCommand(id, Notify::EditChanged);
}

}  // namespace kit::qt
