// QtWindow: moving between pages and controls from the keyboard (page tabs in screen order, the
// tab order of the controls and of the pages inside a window).

#include <QPoint>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

void QtWindow::PressPageTab(const QWidget* control) {
    if (!IsPageTab(control)) return;
    const QPoint centre = control->geometry().center();
    auto st = state_;
    Dispatch(st, [&](QtWindow& w) { w.handler_.OnLButtonDown(centre.x(), centre.y()); });
}

void QtWindow::StepPageTab(int step) {
    std::vector<const Control*> tabs;
    for (const Control& c : controls_) {
        if (c.pageTab && c.widget->isVisibleTo(widget_.data())) tabs.push_back(&c);
    }
    if (tabs.empty()) return;
    // The tabs' order on screen, left to right.
    std::stable_sort(tabs.begin(), tabs.end(), [](const Control* a, const Control* b) {
        return a->widget->x() < b->widget->x();
    });
    const int n = static_cast<int>(tabs.size());
    int current = -1;
    for (int i = 0; i < n; ++i) {
        if (tabs[i]->tabSelected) current = i;
    }
    int next = 0;
    if (current < 0)
        next = step > 0 ? 0 : n - 1;
    else
        next = ((current + step) % n + n) % n;
    PressPageTab(tabs[next]->widget);
}

std::vector<QWidget*> QtWindow::FocusOrder() const {
    std::vector<const Control*> order;
    for (const Control& c : controls_) order.push_back(&c);
    // Controls beyond the template's width come after everything in view.
    const int width = tpl_.WidthPx();
    const auto defX = [this](int id) {
        for (const res::ControlDef& def : tpl_.controls) {
            if (def.id == id) return res::ToPixels(def).x;
        }
        return 0;
    };
    const auto defY = [this](int id) {
        for (const res::ControlDef& def : tpl_.controls) {
            if (def.id == id) return res::ToPixels(def).y;
        }
        return 0;
    };
    std::stable_partition(order.begin(), order.end(),
                          [&](const Control* c) { return defX(c->id) < width; });
    // Neighbours in the template on one row are taken left to right.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && defY(order[j]->id) == defY(order[i]->id)) ++j;
        std::stable_sort(
            order.begin() + static_cast<std::ptrdiff_t>(i),
            order.begin() + static_cast<std::ptrdiff_t>(j),
            [&](const Control* a, const Control* b) { return defX(a->id) < defX(b->id); });
        i = j;
    }
    const auto inView = std::find_if(order.begin(), order.end(),
                                     [&](const Control* c) { return defX(c->id) >= width; });
    std::vector<QWidget*> widgets;
    const auto add = [&widgets](const Control* c) {
        if (c->widget->focusPolicy() & Qt::TabFocus) widgets.push_back(c->widget);
    };
    std::for_each(order.begin(), inView, add);
    // The pages inside this window, in the order they were made.
    if (widget_) {
        for (QObject* child : widget_->children()) {
            auto* page = dynamic_cast<DialogWidget*>(child);
            if (!page || !page->State() || !page->State()->window) continue;
            const std::vector<QWidget*> inner = page->State()->window->FocusOrder();
            widgets.insert(widgets.end(), inner.begin(), inner.end());
        }
    }
    std::for_each(inView, order.end(), add);
    return widgets;
}

void QtWindow::UpdateFocusOrder() {
    const std::vector<QWidget*> order = FocusOrder();
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace kit::qt
