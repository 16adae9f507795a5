// QtWindow: what assistive tools read of the controls (names, descriptions, labels), page tabs
// and the announcement a window makes when it is shown.

#include <QAccessible>
#include <QLabel>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

namespace {

using res::ControlKind;

const char* RoleName(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::PushCheckBox:
            return "button";
        case ControlKind::GroupBox:
            return "group";
        case ControlKind::Static:
        case ControlKind::StaticCenter:
            return "label";
        case ControlKind::RadioButton:
            return "radio button";
        case ControlKind::CheckBox:
            return "check box";
        case ControlKind::DropList:
            return "drop-down list";
        case ControlKind::ListBox:
            return "list";
        case ControlKind::Edit:
        case ControlKind::MultiEdit:
            return "edit";
        case ControlKind::Picture:
            return "picture";
        case ControlKind::Progress:
            return "progress bar";
    }
    return "control";
}

}  // namespace

// Several controls share a text ("IN1" under each output, one "設定" per row): a screen reader
// tells them apart by their description, the label that leads their row or else the title of
// the group box around them. A tool tip, where there is one, stays the description.
void QtWindow::DescribeContext() {
    const auto isText = [](const res::ControlDef& d) {
        return (d.kind == ControlKind::Static || d.kind == ControlKind::StaticCenter) &&
               !d.text.empty();
    };
    const auto inside = [](const res::ControlDef& outer, const res::ControlDef& d) {
        return d.x >= outer.x && d.y >= outer.y && d.x + d.w <= outer.x + outer.w &&
               d.y + d.h <= outer.y + outer.h;
    };
    for (const Control& c : controls_) {
        const bool described = IsButtonKind(c.kind) || c.kind == ControlKind::Edit ||
                               c.kind == ControlKind::DropList || c.kind == ControlKind::ListBox;
        if (!described) continue;
        const res::ControlDef* def = nullptr;
        for (const res::ControlDef& d : tpl_.controls) {
            if (d.id == c.id) def = &d;
        }
        if (!def) continue;
        // The innermost group box around the control.
        const res::ControlDef* group = nullptr;
        for (const res::ControlDef& d : tpl_.controls) {
            if (d.kind == ControlKind::GroupBox && inside(d, *def) && (!group || inside(*group, d)))
                group = &d;
        }
        // A drop-down list's template height includes its open list; its row is one line.
        const int rowHeight = def->kind == ControlKind::DropList ? 12 : def->h;
        // The leftmost text on the control's row, left of it and in the same group.
        const res::ControlDef* lead = nullptr;
        for (const res::ControlDef& d : tpl_.controls) {
            const int middle = d.y * 2 + d.h;  // twice the text's vertical centre
            const bool onRow = middle >= def->y * 2 && middle <= (def->y + rowHeight) * 2;
            if (!isText(d) || !onRow || d.x + d.w > def->x) continue;
            if (group && !inside(*group, d)) continue;
            if (!lead || d.x < lead->x) lead = &d;
        }
        std::string context;
        if (lead)
            context = lead->text;
        else if (group)
            context = group->text;
        if (!context.empty() && c.tooltip.empty())
            c.widget->setAccessibleDescription(FromUtf8(context));
        // A field whose name is its content (a drop-down list reads out its item) is labelled by
        // the text that leads its row or, failing that, the text just above it.
        if (c.kind != ControlKind::DropList && c.kind != ControlKind::Edit &&
            c.kind != ControlKind::ListBox)
            continue;
        const res::ControlDef* label = lead;
        for (const res::ControlDef& d : tpl_.controls) {
            if (lead) break;
            const int gap = def->y - (d.y + d.h);
            const bool overlaps = d.x < def->x + def->w && def->x < d.x + d.w;
            if (!isText(d) || gap < 0 || gap > 6 || !overlaps) continue;
            if (group && !inside(*group, d)) continue;
            if (!label || d.y > label->y) label = &d;
        }
        const Control* text = label ? Find(label->id) : nullptr;
        auto* labelWidget = text ? dynamic_cast<QLabel*>(text->widget) : nullptr;
        // A text labels the first field that claims it (a row of several lists has one label).
        if (labelWidget && !labelWidget->buddy()) labelWidget->setBuddy(c.widget);
    }
}

void QtWindow::UpdateAccessibleName(const Control& c) {
    QString name;
    if (IsButtonKind(c.kind) || c.kind == ControlKind::GroupBox || c.kind == ControlKind::Static ||
        c.kind == ControlKind::StaticCenter) {
        name = FromUtf8(Text(c.id));
    } else {
        for (const res::ControlDef& def : tpl_.controls) {
            if (def.id == c.id) {
                name = FromUtf8(def.text);
                break;
            }
        }
    }
    if (c.kind == ControlKind::Picture && !c.pictureName.empty()) name = FromUtf8(c.pictureName);
    if (name.isEmpty()) name = FromUtf8(c.tooltip);
    if (name.isEmpty()) {
        const int number = c.kind == ControlKind::Picture ? c.bitmap : c.id;
        name = QStringLiteral("%1 %2").arg(QLatin1String(RoleName(c.kind))).arg(number);
    }
    c.widget->setAccessibleName(name);
}

void QtWindow::SetPageTab(int id, bool selected) {
    Control* c = Find(id);
    if (!c || (c->kind != ControlKind::Static && c->kind != ControlKind::StaticCenter)) return;
    const bool changed = !c->pageTab || c->tabSelected != selected;
    c->pageTab = true;
    c->tabSelected = selected;
    if (!changed) return;
    QAccessible::State states;
    states.selected = true;
    QAccessibleStateChangeEvent event(c->widget, states);
    QAccessible::updateAccessibility(&event);
}

void QtWindow::SetAnnouncement(std::string_view utf8) {
    announcement_ = std::string(utf8);
    if (widget_ && widget_->isVisible()) Announce();
}

void QtWindow::Announce() {
    if (announcement_.empty() || !widget_) return;
    QAccessibleEvent event(widget_.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

bool QtWindow::IsPageTab(const QWidget* control) const {
    return std::any_of(controls_.begin(), controls_.end(),
                       [control](const Control& c) { return c.widget == control && c.pageTab; });
}

bool QtWindow::PageTabSelected(const QWidget* control) const {
    return std::any_of(controls_.begin(), controls_.end(), [control](const Control& c) {
        return c.widget == control && c.pageTab && c.tabSelected;
    });
}

bool QtWindow::HasPageTabs() const {
    return std::any_of(controls_.begin(), controls_.end(),
                       [](const Control& c) { return c.pageTab; });
}

}  // namespace kit::qt
