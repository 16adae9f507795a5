#include "kit/qt/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <memory>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/PushButton.h"
#include "kit/qt/QtWindow.h"

namespace kit::qt {

namespace {

QtWindow* WindowOf(const QWidget* dialog) {
    const auto* d = dynamic_cast<const DialogWidget*>(dialog);
    return d && d->State() ? d->State()->window : nullptr;
}

// Whether the operator could click the widget now.
bool Reachable(const QWidget* w) { return w && w->isEnabled() && w->isVisible(); }

// Runs f(widget) from the event loop if the widget still exists then: an action may open a
// modal popup, which must not run inside the tool's request.
template <class F>
void Later(QWidget* widget, F f) {
    QMetaObject::invokeMethod(
        widget,
        [guard = QPointer<QWidget>(widget), f] {
            if (guard) f(guard.data());
        },
        Qt::QueuedConnection);
}

class ButtonAccessible final : public QAccessibleWidget {
public:
    ButtonAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QAbstractButton* b = Button();
        if (b->isCheckable()) {
            s.checkable = true;
            s.checked = b->isChecked();
        }
        if (b->isDown()) s.pressed = true;
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (Reachable(Button())) {
            if (Button()->isCheckable()) names << toggleAction();
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name != pressAction() && name != toggleAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // A click, as the mouse makes one: the control changes, then its window hears Clicked.
        Later(Button(), [](QWidget* w) {
            if (Reachable(w)) static_cast<QAbstractButton*>(w)->click();
        });
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QString text(QAccessible::Text t) const override {
        const QString s = QAccessibleWidget::text(t);
        // An icon button's tool tip is already its name; a reader need not say it twice.
        if (t == QAccessible::Description && s == QAccessibleWidget::text(QAccessible::Name))
            return {};
        return s;
    }

private:
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A static text; a page tab when its window says so.
class LabelAccessible final : public QAccessibleWidget {
public:
    explicit LabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        return IsTab() ? QAccessible::PageTab : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    // The field this text labels, if any.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto rels = QAccessibleWidget::relations(match);
        QWidget* buddy = static_cast<const QLabel*>(widget())->buddy();
        if ((match & QAccessible::Labelled) && buddy) {
            if (QAccessibleInterface* field = QAccessible::queryAccessibleInterface(buddy))
                rels.append(qMakePair(field, QAccessible::Relation(QAccessible::Labelled)));
        }
        return rels;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (IsTab()) {
            s.selectable = true;
            const QtWindow* w = WindowOf(widget()->parentWidget());
            s.selected = w && w->PageTabSelected(widget());
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (IsTab() && Reachable(widget())) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name != pressAction() || !IsTab()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        Later(widget(), [](QWidget* label) {
            if (!Reachable(label)) return;
            if (QtWindow* w = WindowOf(label->parentWidget())) w->PressPageTab(label);
        });
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool IsTab() const {
        const QtWindow* w = WindowOf(widget()->parentWidget());
        return w && w->IsPageTab(widget());
    }
};

// A dialog, or a page inside one; an alert while it announces a text.
class DialogAccessible final : public QAccessibleWidget {
public:
    explicit DialogAccessible(DialogWidget* dialog)
        : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QAccessible::Role role() const override {
        if (!Announcement().isEmpty()) return QAccessible::AlertMessage;
        return widget()->isWindow() ? QAccessible::Dialog : QAccessible::Pane;
    }

    QString text(QAccessible::Text t) const override {
        const QString announced = Announcement();
        QString base = QAccessibleWidget::text(t);
        if (!announced.isEmpty() && base.isEmpty() &&
            (t == QAccessible::Name || t == QAccessible::Description))
            return announced;
        return base;
    }

private:
    QString Announcement() const {
        const QtWindow* w = WindowOf(widget());
        return w ? QString::fromStdString(w->Announcement()) : QString();
    }
};

QAccessibleInterface* CreateInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* dialog = dynamic_cast<DialogWidget*>(widget)) return new DialogAccessible(dialog);
    // Only the controls of the kit's dialogs; everything else keeps Qt's own description.
    if (!dynamic_cast<DialogWidget*>(widget->parentWidget())) return nullptr;
    if (auto* box = dynamic_cast<QCheckBox*>(widget))
        return new ButtonAccessible(box, QAccessible::CheckBox);
    if (auto* radio = dynamic_cast<QRadioButton*>(widget))
        return new ButtonAccessible(radio, QAccessible::RadioButton);
    if (auto* button = dynamic_cast<PushButton*>(widget))
        return new ButtonAccessible(button, QAccessible::Button);
    if (auto* label = dynamic_cast<QLabel*>(widget)) return new LabelAccessible(label);
    return nullptr;
}

}  // namespace

void InstallAccessibility() {
    // Installing twice is harmless; the last factory installed is asked first, ahead of Qt's.
    QAccessible::installFactory(&CreateInterface);
}

}  // namespace kit::qt
