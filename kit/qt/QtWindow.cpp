/*
 * Builds a Qt widget dialog from a template: a DialogWidget with one Qt control per template
 * entry, kept in controls_ in template order and looked up by id through Find. Signal lambdas hold
 * a copy of the shared WindowState rather than this. The destructor clears that state's window
 * pointer, which RunModal, ShowSystemMenu and CloseRequested check after calls that may destroy
 * the window. RunModal nests one QEventLoop per run, and EndModal exits the newest unended one or
 * keeps the result for the next run. PostMessage and SendMessage may come from other threads and
 * reach the window only through the state's mailbox, under its mutex.
 */
#include "kit/qt/QtWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTextCursor>
#include <QThread>
#include <algorithm>

#include "kit/qt/DialogWidget.h"
#include "kit/qt/FileFilter.h"
#include "kit/qt/Fonts.h"
#include "kit/qt/MessageEvent.h"
#include "kit/qt/PictureWidget.h"
#include "kit/qt/PushButton.h"
#include "kit/qt/QtPainter.h"
#include "kit/qt/SendRequest.h"

namespace kit::qt {

namespace {

using res::ControlKind;

// The framework never runs a timer faster than this.
constexpr int MIN_TIMER_MS = 10;

// The size is passed, so a string_view need not end in a null and may hold embedded nulls.
QString FromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

QColor ToQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

// Used by UpdateAccessibleName for a control with no text, tool tip or picture name: a textless
// push button with id 1001 is named "button 1001".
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
    // Reached only when kind holds a value outside the listed enumerators.
    return "control";
}

// Exactly the kinds whose widget derives from QAbstractButton, which the static_casts in SetText,
// Text, SetCheck and Checked rely on.
bool IsButtonKind(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::PushCheckBox ||
           kind == ControlKind::RadioButton || kind == ControlKind::CheckBox;
}

// Position of text in a list kept in text order (after equal items, as the framework does).
int SortedPosition(const QStringList& items, const QString& text) {
    // Case is ignored and equal items come first, so inserting "b" into {"A", "B", "c"} gives 2.
    // The items must already be in that order.
    const auto it = std::upper_bound(
        items.begin(), items.end(), text,
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return static_cast<int>(it - items.begin());
}

QStringList ComboItems(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

QStringList ListItems(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

}  // namespace

QtWindow::QtWindow(const res::DialogTemplate& tpl, WindowHandler& handler, QtWindow* parent,
                   bool child)
    : tpl_(tpl),
      handler_(handler),
      state_(std::make_shared<WindowState>()),
      windowThread_(QThread::currentThread()) {
    state_->window = this;
    QWidget* parentWidget = parent ? parent->Widget() : nullptr;
    // A child request without a parent widget makes a top-level window instead.
    child_ = child && parentWidget;

    // A child keeps empty flags and is embedded in its parent widget. A top-level window gets its
    // decorations and keeps the parent only as owner_, which is used for centring, modality and
    // reactivation in EndModal.
    Qt::WindowFlags flags;
    if (!child_) {
        flags = Qt::Window;
        if (tpl_.frameless) {
            flags |= Qt::FramelessWindowHint;
        } else {
            flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMinimizeButtonHint;
            if (tpl_.sysMenu) flags |= Qt::WindowSystemMenuHint;
        }
        owner_ = parentWidget;
    }
    widget_ = new DialogWidget(state_, parentWidget, flags);
    // The size is fixed because the controls sit at absolute pixel positions; only ResizeClient
    // changes it afterwards.
    widget_->setFixedSize(tpl_.WidthPx(), tpl_.HeightPx());
    widget_->setWindowTitle(FromUtf8(tpl_.caption));
    widget_->setAccessibleName(FromUtf8(tpl_.caption));
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, ToQColor(BUTTON_FACE));
    widget_->setPalette(palette);
    const QFont font = DialogFont(tpl_.fontFamily, tpl_.fontPt);
    widget_->setFont(font);
    widget_->SetHasSystemMenu(tpl_.sysMenu);
    CreateControls(font);
    // The window stays hidden until ShowWindow or RunModal shows it.
    widget_->hide();
    // The focus order needs every control to exist. A child page also refreshes its parent's
    // order, since the parent's FocusOrder takes in this page's controls.
    UpdateFocusOrder();
    if (child_) parent->UpdateFocusOrder();
}

QtWindow::~QtWindow() {
    // OnDestroy runs first, while the widget and its controls still exist.
    handler_.OnDestroy();
    // Each unfinished modal run is exited with ID_CANCEL; RunModal then finds the window pointer
    // cleared and returns without touching runs_.
    for (Run& run : runs_) {
        if (!run.ended) run.loop->exit(ID_CANCEL);
        run.ended = true;
    }
    // Every holder of a copy of state_ (signal lambdas, a running RunModal or ShowSystemMenu) can
    // now see that this object is gone.
    state_->window = nullptr;
    // Stopping the timers keeps them from firing while the widget that owns them waits for
    // deletion.
    for (auto& [id, timer] : timers_) {
        if (timer) timer->stop();
    }
    {
        // With the mailbox cleared under its mutex, a PostMessage from another thread drops its
        // message and SendMessage returns 0.
        std::lock_guard lock(state_->mailboxMutex);
        state_->mailbox = nullptr;
    }
    if (!widget_) return;
    if (DispatchDepth() > 0) {
        // A signal or event of this window may be on the stack: let Qt finish with it first.
        widget_->hide();
        widget_->deleteLater();
    } else {
        delete widget_.data();
    }
}

// Called by QtKit once construction is over, so OnInitDialog sees the finished window.
void QtWindow::Init() { handler_.OnInitDialog(*this); }

QWidget* QtWindow::Widget() const { return widget_.data(); }

QWidget* QtWindow::ControlWidget(int id) const {
    // Null for an unknown id or once widget_ is gone.
    const Control* c = Find(id);
    return c ? c->widget : nullptr;
}

// ---- controls -------------------------------------------------------------------------------

void QtWindow::CreateControls(const QFont& font) {
    // Radio groups follow the template's group flags. A radio with the flag, or the first radio
    // while no group is open, opens a new number; any other control with the flag closes the
    // group. Radios R1 (flagged), R2 and R3, then a flagged text and then R4 get groups 0, 0, 0
    // and 1.
    int group = -1;
    int groups = 0;
    for (const res::ControlDef& def : tpl_.controls) {
        if (def.kind == ControlKind::RadioButton) {
            if (def.group || group < 0) group = groups++;
        } else if (def.group) {
            group = -1;
        }
        // Only radios carry a group; every other control stores -1.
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
        // Called after push_back, because UpdateAccessibleName reads button and text names back
        // through Find.
        UpdateAccessibleName(controls_.back());
    }
    // The first control of the template lies on top, as in the framework.
    for (Control& c : controls_) c.widget->lower();
    // Runs last, as it looks for labels among all the controls just made.
    DescribeContext();
}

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
    // Only controls that take focus get context: buttons, edits, drop-down lists and list boxes.
    for (const Control& c : controls_) {
        const bool described = IsButtonKind(c.kind) || c.kind == ControlKind::Edit ||
                               c.kind == ControlKind::DropList || c.kind == ControlKind::ListBox;
        if (!described) continue;
        const res::ControlDef* def = nullptr;
        // The control's template entry supplies the template coordinates that every test below
        // compares.
        for (const res::ControlDef& d : tpl_.controls) {
            if (d.id == c.id) def = &d;
        }
        if (!def) continue;
        // The innermost group box around the control.
        const res::ControlDef* group = nullptr;
        for (const res::ControlDef& d : tpl_.controls) {
            // A box replaces the one found so far only if it lies inside it, so nested boxes
            // narrow down to the innermost in any template order.
            if (d.kind == ControlKind::GroupBox && inside(d, *def) && (!group || inside(*group, d)))
                group = &d;
        }
        // A drop-down list's template height includes its open list; its row is one line.
        const int rowHeight = def->kind == ControlKind::DropList ? 12 : def->h;
        // The leftmost text on the control's row, left of it and in the same group.
        const res::ControlDef* lead = nullptr;
        for (const res::ControlDef& d : tpl_.controls) {
            // Doubling keeps the centre exact for odd heights: a text at y 10 with h 9 has middle
            // 29, on the row of a control at y 10 with h 12, since 20 <= 29 <= 44.
            const int middle = d.y * 2 + d.h;  // twice the text's vertical centre
            const bool onRow = middle >= def->y * 2 && middle <= (def->y + rowHeight) * 2;
            // Only non-empty static texts that end at or before the control's left edge count.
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
        // Without a lead, the label is the lowest text ending 0 to 6 units above the control and
        // overlapping it sideways. For a control at y 40, a text at y 28 with h 8 has gap 4 and
        // qualifies; one at y 20 with h 8 has gap 12 and does not.
        for (const res::ControlDef& d : tpl_.controls) {
            if (lead) break;
            const int gap = def->y - (d.y + d.h);
            const bool overlaps = d.x < def->x + def->w && def->x < d.x + d.w;
            if (!isText(d) || gap < 0 || gap > 6 || !overlaps) continue;
            if (group && !inside(*group, d)) continue;
            if (!label || d.y > label->y) label = &d;
        }
        const Control* text = label ? Find(label->id) : nullptr;
        // The buddy ties the label to the field; the label's mnemonic then moves focus to the
        // field.
        auto* labelWidget = text ? dynamic_cast<QLabel*>(text->widget) : nullptr;
        // A text labels the first field that claims it (a row of several lists has one label).
        if (labelWidget && !labelWidget->buddy()) labelWidget->setBuddy(c.widget);
    }
}

QWidget* QtWindow::CreateControl(const res::ControlDef& def) {
    DialogWidget* parent = widget_.data();
    const res::PxRect px = res::ToPixels(def);
    const QString text = FromUtf8(def.text);
    const int id = def.id;
    // The lambdas capture a copy of the shared state and the id, not this, so they stay valid
    // after the window is destroyed.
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
            // clicked comes from the user, not from setChecked, so SetCheck raises no OnCommand.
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
            // With auto-exclusion off, the program can also leave a group empty. A click runs
            // RadioClicked first, so OnCommand already sees the group's new state.
            QObject::connect(radio, &QAbstractButton::clicked, radio, [st, radio, id] {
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
            // Group boxes lie over other controls; letting mouse events through keeps those
            // controls clickable.
            box->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            w = box;
            break;
        }
        case ControlKind::Static:
        case ControlKind::StaticCenter: {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
            // Word wrap with top alignment keeps a long text inside its template rectangle,
            // starting from its top line.
            label->setWordWrap(true);
            label->setAlignment(
                Qt::AlignTop |
                (def.kind == ControlKind::StaticCenter ? Qt::AlignHCenter : Qt::AlignLeft));
            // Texts also let the mouse through to whatever lies beneath them.
            label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            w = label;
            break;
        }
        case ControlKind::DropList: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(false);
            // The template height includes the open list: a template 108 pixels taller than
            // DROP_LIST_HEIGHT shows 108 / 18 = 6 rows, and a shorter one shows at least 1.
            const int rows = (px.h - DROP_LIST_HEIGHT) / 18;
            combo->setMaxVisibleItems(std::max(1, rows));
            // activated comes only from a user choice, not from ListSelect's setCurrentIndex, and
            // is reported as SelChange followed by SelEndOk.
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
            // "\r\n" becomes "\n", the line break Qt uses; SetText, InsertAtCaret and AppendLog
            // convert text the same way.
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
            // A fresh bar runs from 0 to 100 and stands at 0 until SetRange and SetPos change it.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            w = bar;
            break;
        }
    }
    // A closed drop-down list gets DROP_LIST_HEIGHT; its template height only sized the popup
    // above.
    const int height = def.kind == ControlKind::DropList ? DROP_LIST_HEIGHT : px.h;
    w->setGeometry(px.x, px.y, px.w, height);
    return w;
}

const QtWindow::Control* QtWindow::Find(int id) const {
    // Returns null once widget_ is null, so every call that goes through Find does nothing then.
    if (!widget_) return nullptr;
    // A linear search; with duplicate ids, the first control in template order is found.
    for (const Control& c : controls_) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

QtWindow::Control* QtWindow::Find(int id) {
    // The non-const version reuses the const search and casts the result back.
    return const_cast<Control*>(static_cast<const QtWindow*>(this)->Find(id));
}

void QtWindow::UpdateAccessibleName(const Control& c) {
    QString name;
    // Buttons, group boxes and texts are named by their current text. Other kinds keep their
    // template text, since their live text is their value.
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
    // The fallbacks in order are the picture name, the tool tip, then role and number: a nameless
    // picture with bitmap 7 reads "picture 7".
    if (c.kind == ControlKind::Picture && !c.pictureName.empty()) name = FromUtf8(c.pictureName);
    if (name.isEmpty()) name = FromUtf8(c.tooltip);
    if (name.isEmpty()) {
        const int number = c.kind == ControlKind::Picture ? c.bitmap : c.id;
        name = QStringLiteral("%1 %2").arg(QLatin1String(RoleName(c.kind))).arg(number);
    }
    c.widget->setAccessibleName(name);
}

void QtWindow::RadioClicked(QWidget* clicked) {
    const Control* hit = nullptr;
    // Radios are matched by widget; a widget that is not among the controls changes nothing.
    for (const Control& c : controls_) {
        if (c.widget == clicked) hit = &c;
    }
    if (!hit) return;
    // Checks the clicked radio and unchecks every other radio with the same group number, so one
    // radio of the group ends checked.
    for (const Control& c : controls_) {
        if (c.kind == ControlKind::RadioButton && c.group == hit->group) {
            static_cast<QAbstractButton*>(c.widget)->setChecked(&c == hit);
        }
    }
}

// ---- assistive tools and the keyboard ----------------------------------------------------------

void QtWindow::SetPageTab(int id, bool selected) {
    Control* c = Find(id);
    // Only static texts can act as page tabs; other kinds and unknown ids are ignored.
    if (!c || (c->kind != ControlKind::Static && c->kind != ControlKind::StaticCenter)) return;
    const bool changed = !c->pageTab || c->tabSelected != selected;
    c->pageTab = true;
    c->tabSelected = selected;
    // Screen readers hear of a tab only when it is first marked or its selection changes, so
    // repeating a call stays silent.
    if (!changed) return;
    QAccessible::State states;
    states.selected = true;
    QAccessibleStateChangeEvent event(c->widget, states);
    QAccessible::updateAccessibility(&event);
}

void QtWindow::SetAnnouncement(std::string_view utf8) {
    announcement_ = std::string(utf8);
    // A hidden window only stores the text; ShowWindow and RunModal announce it once the window
    // appears.
    if (widget_ && widget_->isVisible()) Announce();
}

void QtWindow::Announce() {
    // The alert is raised only while an announcement is set; the event itself carries no text.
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

void QtWindow::PressPageTab(const QWidget* control) {
    if (!IsPageTab(control)) return;
    // Pressing a tab sends the handler a left-button press at the tab's centre, in dialog
    // coordinates, as a click there would.
    const QPoint centre = control->geometry().center();
    auto st = state_;
    Dispatch(st, [&](QtWindow& w) { w.handler_.OnLButtonDown(centre.x(), centre.y()); });
}

void QtWindow::StepPageTab(int step) {
    std::vector<const Control*> tabs;
    // Only tabs visible within the dialog take part.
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
    // With no tab selected, a forward step picks the leftmost tab and a backward step the
    // rightmost. Otherwise the step wraps: with 3 tabs, current 0 and step -1, ((0 - 1) % 3 + 3) %
    // 3 = 2.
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
    // Positions come from the template in pixels, not from the widgets, so MoveControl does not
    // change the order.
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
    // Controls whose template x is at or beyond the template width go after all the others, and
    // each part keeps its template order.
    std::stable_partition(order.begin(), order.end(),
                          [&](const Control* c) { return defX(c->id) < width; });
    // Neighbours in the template on one row are taken left to right.
    for (std::size_t i = 0; i < order.size();) {
        // Each run of adjacent controls with equal template y is sorted by x. The y values 10, 10,
        // 30, 10 give runs [0, 1], [2] and [3], so a row that is split in the template stays
        // split.
        std::size_t j = i + 1;
        while (j < order.size() && defY(order[j]->id) == defY(order[i]->id)) ++j;
        std::stable_sort(
            order.begin() + static_cast<std::ptrdiff_t>(i),
            order.begin() + static_cast<std::ptrdiff_t>(j),
            [&](const Control* a, const Control* b) { return defX(a->id) < defX(b->id); });
        i = j;
    }
    // Points at the first control beyond the width; every control before it is in view.
    const auto inView = std::find_if(order.begin(), order.end(),
                                     [&](const Control* c) { return defX(c->id) >= width; });
    std::vector<QWidget*> widgets;
    const auto add = [&widgets](const Control* c) {
        // Only widgets that take Tab focus enter the order, which leaves out texts and other
        // unfocusable controls.
        if (c->widget->focusPolicy() & Qt::TabFocus) widgets.push_back(c->widget);
    };
    std::for_each(order.begin(), inView, add);
    // The pages inside this window, in the order they were made.
    if (widget_) {
        // Embedded pages are the dialog widget's direct DialogWidget children whose state still
        // has a window. Their orders, built the same way, go between the in-view and out-of-view
        // controls.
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
    // Chains neighbours pair by pair; a list of 0 or 1 widgets sets nothing.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void QtWindow::EditTextChanged(int id) {
    // A counter rather than a flag, so it still holds when SetText calls nest.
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
    // Only a change in an editable field reaches the handler.
    handler_.OnCommand(id, Notify::EditChanged);
}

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
            // programText is the text EditTextChanged restores when something other than the
            // program writes a read-only field.
            c->programText = text;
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
            // Lists, pictures and progress bars have no text to set and keep their name.
            return;
    }
    // The names of buttons, group boxes and texts follow their text, so each change renames the
    // control.
    UpdateAccessibleName(*c);
}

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
            // The selected item's text, or empty when nothing is selected.
            return ToUtf8(static_cast<QComboBox*>(c->widget)->currentText());
        case ControlKind::ListBox:
        case ControlKind::Picture:
        case ControlKind::Progress:
            // These kinds have no single text and give an empty string.
            return {};
    }
    return {};
}

void QtWindow::SetCheck(int id, bool checked) {
    Control* c = Find(id);
    if (!c || !IsButtonKind(c->kind)) return;
    auto* button = static_cast<QAbstractButton*>(c->widget);
    // Plain push buttons are not checkable and ignore this; Checked then reports false for them.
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
    // Asked relative to the dialog, so the answer concerns the control itself, not whether the
    // dialog as a whole is disabled or hidden.
    return c && c->widget->isEnabledTo(widget_.data());
}

void QtWindow::Show(int id, bool shown) {
    if (Control* c = Find(id)) c->widget->setVisible(shown);
}

bool QtWindow::Visible(int id) const {
    const Control* c = Find(id);
    return c && c->widget->isVisibleTo(widget_.data());
}

void QtWindow::MoveControl(int id, Rect px) {
    Control* c = Find(id);
    if (!c) return;
    // Negative sizes become 0, and a drop-down list keeps its closed height whatever px.h says.
    const int height = c->kind == ControlKind::DropList ? DROP_LIST_HEIGHT : px.h;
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
    // Only kinds that paint no background of their own are made to fill it; the rest keep painting
    // their background as their style does with the roles just set.
    const bool fills = c->kind == ControlKind::Static || c->kind == ControlKind::StaticCenter ||
                       c->kind == ControlKind::CheckBox || c->kind == ControlKind::RadioButton ||
                       c->kind == ControlKind::Picture;
    if (fills) c->widget->setAutoFillBackground(true);
    c->widget->update();
}

void QtWindow::SetControlFont(int id, const FontSpec& font) {
    // The spec is mapped against the dialog's font, the same base that TextCentred uses.
    if (Control* c = Find(id)) c->widget->setFont(MapFont(font, widget_->font()));
}

void QtWindow::SetIconButton(int id, Icon normal, Icon hover, std::string_view tooltip,
                             Color background) {
    Control* c = Find(id);
    if (!c) return;
    // Only PushButton widgets, made for push buttons and push check boxes, can turn into icon
    // buttons.
    auto* button = dynamic_cast<PushButton*>(c->widget);
    if (!button) return;
    button->SetIcons(normal, hover, ToQColor(background));
    // SetIcons clears the button's text, so UpdateAccessibleName falls back to this tool tip for
    // the name.
    c->tooltip = std::string(tooltip);
    button->setToolTip(FromUtf8(tooltip));
    UpdateAccessibleName(*c);
}

void QtWindow::SetPicture(int id, int bitmapId, std::string_view name) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::Picture) return;
    c->bitmap = bitmapId;
    // The name replaces the "picture" fallback in UpdateAccessibleName; an empty name brings the
    // fallback back.
    c->pictureName = std::string(name);
    static_cast<PictureWidget*>(c->widget)->SetBitmapId(bitmapId);
    UpdateAccessibleName(*c);
}

// ---- lists ----------------------------------------------------------------------------------

int QtWindow::ListCount(int id) const {
    const Control* c = Find(id);
    if (!c) return 0;
    // Other kinds have no items and a count of 0, which also makes the range checks below reject
    // any index for them.
    if (c->kind == ControlKind::DropList) return static_cast<QComboBox*>(c->widget)->count();
    if (c->kind == ControlKind::ListBox) return static_cast<QListWidget*>(c->widget)->count();
    return 0;
}

int QtWindow::ListInsert(int id, int index, std::string_view text) {
    Control* c = Find(id);
    if (!c) return -1;
    const QString item = FromUtf8(text);
    if (c->kind == ControlKind::DropList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        // An index out of range appends, and a sorted control ignores the index in favour of its
        // sorted place. The index used is returned, or -1 for kinds without items.
        int at = (index < 0 || index > combo->count()) ? combo->count() : index;
        if (c->sorted) at = SortedPosition(ComboItems(combo), item);
        // QComboBox selects the first item put into an empty box; restoring -1 keeps nothing
        // selected.
        const bool none = combo->currentIndex() < 0;
        combo->insertItem(at, item);
        if (none) combo->setCurrentIndex(-1);  // inserting selects nothing
        return at;
    }
    if (c->kind == ControlKind::ListBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        int at = (index < 0 || index > list->count()) ? list->count() : index;
        if (c->sorted) at = SortedPosition(ListItems(list), item);
        list->insertItem(at, item);
        return at;
    }
    return -1;
}

void QtWindow::ListDelete(int id, int index) {
    Control* c = Find(id);
    if (!c || index < 0 || index >= ListCount(id)) return;
    if (c->kind == ControlKind::DropList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        const bool selected = combo->currentIndex() == index;
        combo->removeItem(index);
        // Removing the selected item would otherwise leave another item selected; clearing it
        // leaves none.
        if (selected) combo->setCurrentIndex(-1);
    } else if (c->kind == ControlKind::ListBox) {
        // takeItem hands the item back to the caller, so it is deleted here.
        delete static_cast<QListWidget*>(c->widget)->takeItem(index);
    }
}

void QtWindow::ListClear(int id) {
    Control* c = Find(id);
    if (!c) return;
    if (c->kind == ControlKind::DropList) static_cast<QComboBox*>(c->widget)->clear();
    if (c->kind == ControlKind::ListBox) static_cast<QListWidget*>(c->widget)->clear();
}

std::string QtWindow::ListText(int id, int index) const {
    const Control* c = Find(id);
    if (!c || index < 0 || index >= ListCount(id)) return {};
    if (c->kind == ControlKind::DropList) {
        return ToUtf8(static_cast<QComboBox*>(c->widget)->itemText(index));
    }
    // Only a list box gets this far, as other kinds have a count of 0.
    return ToUtf8(static_cast<QListWidget*>(c->widget)->item(index)->text());
}

void QtWindow::SetListItemTip(int id, int index, std::string_view tip) {
    Control* c = Find(id);
    if (!c || index < 0 || index >= ListCount(id)) return;
    // An empty tip stores an invalid QVariant, which removes the tip; the same value becomes the
    // accessible description.
    const QVariant text = tip.empty() ? QVariant() : QVariant(FromUtf8(tip));
    if (c->kind == ControlKind::DropList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        combo->setItemData(index, text, Qt::ToolTipRole);
        combo->setItemData(index, text, Qt::AccessibleDescriptionRole);
    } else if (c->kind == ControlKind::ListBox) {
        QListWidgetItem* item = static_cast<QListWidget*>(c->widget)->item(index);
        item->setData(Qt::ToolTipRole, text);
        item->setData(Qt::AccessibleDescriptionRole, text);
    }
}

std::string QtWindow::ListItemTip(int id, int index) const {
    const Control* c = Find(id);
    if (!c || index < 0 || index >= ListCount(id)) return {};
    if (c->kind == ControlKind::DropList)
        return ToUtf8(
            static_cast<QComboBox*>(c->widget)->itemData(index, Qt::ToolTipRole).toString());
    return ToUtf8(
        static_cast<QListWidget*>(c->widget)->item(index)->data(Qt::ToolTipRole).toString());
}

int QtWindow::ListSelection(int id) const {
    const Control* c = Find(id);
    if (!c) return -1;
    if (c->kind == ControlKind::DropList) return static_cast<QComboBox*>(c->widget)->currentIndex();
    if (c->kind == ControlKind::ListBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        const auto selected = list->selectedItems();
        // Single selection leaves at most one selected item; -1 when there is none.
        return selected.isEmpty() ? -1 : list->row(selected.first());
    }
    return -1;
}

void QtWindow::ListSelect(int id, int index) {
    Control* c = Find(id);
    if (!c) return;
    // Any index out of range clears the selection.
    if (index < 0 || index >= ListCount(id)) index = -1;
    if (c->kind == ControlKind::DropList) {
        static_cast<QComboBox*>(c->widget)->setCurrentIndex(index);
    } else if (c->kind == ControlKind::ListBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        if (index < 0) {
            list->clearSelection();
        } else {
            // ClearAndSelect drops the old selection and moves the current row with it.
            list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        }
    }
}

void QtWindow::SetRange(int id, int lo, int hi) {
    Control* c = Find(id);
    if (c && c->kind == ControlKind::Progress) {
        // A hi below lo gives the empty range lo to lo: SetRange(50, 10) sets 50..50.
        static_cast<QProgressBar*>(c->widget)->setRange(lo, std::max(lo, hi));
    }
}

void QtWindow::SetPos(int id, int pos) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::Progress) return;
    auto* bar = static_cast<QProgressBar*>(c->widget);
    // The position is clamped into range: with 0..100, a pos of 150 shows 100 and -5 shows 0.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

int QtWindow::Pos(int id) const {
    const Control* c = Find(id);
    if (!c || c->kind != ControlKind::Progress) return 0;
    return static_cast<QProgressBar*>(c->widget)->value();
}

void QtWindow::InsertAtCaret(int id, std::string_view utf8) {
    Control* c = Find(id);
    if (!c || c->kind != ControlKind::MultiEdit) return;
    auto* edit = static_cast<QPlainTextEdit*>(c->widget);
    QTextCursor caret = edit->textCursor();
    // The text replaces any selection at the caret, and the caret ends after it.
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
    // A separate cursor appends at the end whatever the user's caret or selection is; making it
    // the edit's cursor then scrolls the newest text into view.
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(FromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    edit->setTextCursor(end);
    edit->ensureCursorVisible();
}

void QtWindow::SetControlTextColor(int id, Color text) {
    Control* c = Find(id);
    if (!c) return;
    const QColor fg = ToQColor(text);
    // Like SetControlColors, but the background and its fill stay as they are.
    QPalette palette = c->widget->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, fg);
    }
    c->widget->setPalette(palette);
    c->widget->update();
}

// ---- the window -----------------------------------------------------------------------------

int QtWindow::Width() const { return widget_ ? widget_->width() : 0; }

int QtWindow::Height() const { return widget_ ? widget_->height() : 0; }

void QtWindow::SetTitle(std::string_view utf8) {
    if (!widget_) return;
    widget_->setWindowTitle(FromUtf8(utf8));
    widget_->setAccessibleName(FromUtf8(utf8));
}

void QtWindow::MoveWindow(int x, int y) {
    if (widget_) widget_->move(x, y);
}

void QtWindow::ShowWindow(bool shown) {
    if (!widget_) return;
    const bool wasShown = widget_->isVisible();
    widget_->setVisible(shown);
    // Only a top-level window is raised, and the announcement is made only when the window goes
    // from hidden to shown.
    if (shown && widget_->isWindow()) widget_->raise();
    if (shown && !wasShown) Announce();
}

bool QtWindow::IsWindowShown() const {
    if (!widget_) return false;
    // A child page asks about itself relative to its parent, so a hidden parent does not make it
    // report hidden.
    return child_ ? widget_->isVisibleTo(widget_->parentWidget()) : widget_->isVisible();
}

void QtWindow::Invalidate() {
    if (widget_) widget_->update();
}

void QtWindow::Minimize() {
    if (widget_ && widget_->isWindow()) widget_->showMinimized();
}

// A child page reports the state of its top-level window.
bool QtWindow::IsMinimized() const { return widget_ && widget_->window()->isMinimized(); }

void QtWindow::BeginDrag() {
    if (widget_) widget_->BeginDrag();
}

void QtWindow::SetKeyFilter(bool on) {
    if (widget_) widget_->SetKeyFilter(on);
}

bool QtWindow::KeyFilter() const { return widget_ && widget_->KeyFilter(); }

void QtWindow::PaintSurface(QPainter& painter) {
    // Requires widget_, whose size and font set up the painter the handler draws with.
    QtPainter qtPainter(painter, Width(), Height(), widget_->font());
    handler_.OnPaint(qtPainter);
}

// ---- system menu ----------------------------------------------------------------------------

void QtWindow::SetSystemMenu(const std::vector<MenuItem>& extra) { extraMenu_ = extra; }

std::vector<MenuItem> QtWindow::SystemMenu() const {
    // A template without the system-menu flag has no menu at all. Entries with id 0 are
    // separators.
    if (!tpl_.sysMenu) return {};
    std::vector<MenuItem> items = {
        {SC_RESTORE, "元のサイズに戻す(&R)"},
        {SC_SIZE, "サイズ変更(&S)"},
        {SC_MINIMIZE, "最小化(&N)"},
        {SC_MAXIMIZE, "最大化(&X)"},
        {0, ""},
        {SC_CLOSE, "閉じる(&C)\tAlt+F4"},
    };
    // A separator goes before the extra items unless they begin with one.
    if (!extraMenu_.empty() && extraMenu_.front().id != 0) items.push_back({0, ""});
    items.insert(items.end(), extraMenu_.begin(), extraMenu_.end());
    return items;
}

bool QtWindow::SystemMenuItemEnabled(int id) const {
    // Restore is enabled only when minimized and minimize only when not. Size, maximize and move
    // stay greyed, as the dialogs have a fixed size. Close and the extra items are enabled.
    switch (id) {
        case SC_RESTORE:
            return IsMinimized();
        case SC_MINIMIZE:
            return !IsMinimized();
        case SC_SIZE:
        case SC_MAXIMIZE:
        case SC_MOVE:
            return false;
        default:
            return true;
    }
}

void QtWindow::ShowSystemMenu(const QPoint& globalPos) {
    if (!widget_) return;
    auto st = state_;
    // A QPointer, because exec runs a nested loop in which the window, and the menu with it, may
    // be destroyed; st is checked afterwards for the same reason.
    QPointer<QMenu> menu = new QMenu(widget_.data());
    for (const MenuItem& item : SystemMenu()) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(FromUtf8(item.text));
        action->setData(item.id);
        action->setEnabled(SystemMenuItemEnabled(item.id));
    }
    QAction* chosen = menu->exec(globalPos);
    // A dismissed menu gives 0, the separator id, which does nothing.
    const int id = chosen ? chosen->data().toInt() : 0;
    delete menu.data();
    if (id != 0 && st->window) SystemCommand(id);
}

void QtWindow::SystemCommand(int id) {
    // Checked again, so a command for a greyed entry that arrives by another path does nothing.
    if (!SystemMenuItemEnabled(id)) return;
    switch (id) {
        case SC_CLOSE:
            CloseRequested();
            return;
        case SC_MINIMIZE:
            Minimize();
            return;
        case SC_RESTORE:
            if (widget_) widget_->showNormal();
            return;
        default:
            break;
    }
    // Ids that are neither handled above nor among the extra items are dropped.
    const bool extra = std::any_of(extraMenu_.begin(), extraMenu_.end(),
                                   [id](const MenuItem& item) { return item.id == id; });
    if (extra) handler_.OnSysCommand(id);
}

void QtWindow::CloseRequested() {
    auto st = state_;
    // A handler returning true keeps the window open. Otherwise the window ends its modal run with
    // ID_CANCEL, if it still exists after OnClose.
    if (handler_.OnClose()) return;
    if (st->window) EndModal(ID_CANCEL);
}

// ---- messages -------------------------------------------------------------------------------

void QtWindow::PostMessage(unsigned msg, WParam w, LParam l) {
    // The lock keeps the destructor from clearing the mailbox between the check and postEvent;
    // after destruction the message is dropped. postEvent takes ownership of the event.
    std::lock_guard lock(state_->mailboxMutex);
    if (state_->mailbox) QCoreApplication::postEvent(state_->mailbox, new MessageEvent(msg, w, l));
}

LResult QtWindow::SendMessage(unsigned msg, WParam w, LParam l, const std::atomic<bool>* abandon) {
    // On the window's own thread the handler runs at once, giving 0 once the widget is gone.
    if (QThread::currentThread() == windowThread_) {
        return widget_ ? handler_.OnMessage(msg, w, l) : 0;
    }
    auto request = std::make_shared<SendRequest>(msg, w, l);
    {
        std::lock_guard lock(state_->mailboxMutex);
        if (!state_->mailbox) return 0;
        // Sent messages go ahead of posted ones, as in the framework.
        QCoreApplication::postEvent(state_->mailbox, new MessageEvent(request),
                                    Qt::HighEventPriority);
    }
    // The wait happens after the lock is released, so the window thread can take the lock
    // meanwhile.
    return request->Wait(abandon);
}

// ---- timers ---------------------------------------------------------------------------------

void QtWindow::SetTimer(int id, int ms) {
    if (!widget_) return;
    // operator[] makes an empty entry on first use. A QPointer whose timer was deleted with the
    // widget reads null, and a new timer is then made.
    QPointer<QTimer>& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(widget_.data());
        timer->setTimerType(Qt::PreciseTimer);
        auto st = state_;
        // With widget_ as the context object, the connection ends when the widget goes.
        QObject::connect(timer.data(), &QTimer::timeout, widget_.data(),
                         [st, id] { Dispatch(st, [&](QtWindow& w) { w.handler_.OnTimer(id); }); });
    }
    // Starting a running timer restarts it with the new interval. Any interval below 10 ms, 0 and
    // negative values included, runs at 10 ms.
    timer->start(std::max(ms, MIN_TIMER_MS));
}

void QtWindow::KillTimer(int id) {
    const auto it = timers_.find(id);
    // The entry stays, so a later SetTimer restarts the same timer.
    if (it != timers_.end() && it->second) it->second->stop();
}

bool QtWindow::TimerRunning(int id) const {
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

// ---- modal runs -----------------------------------------------------------------------------

void QtWindow::CentreOnOwner() {
    QRect area;
    // The area is the owner's whole top-level frame, or else the screen's free area; without
    // either, nothing moves.
    if (owner_) {
        area = owner_->window()->frameGeometry();
    } else if (QScreen* screen = widget_->screen()) {
        area = screen->availableGeometry();
    } else {
        return;
    }
    const QSize size = widget_->frameGeometry().size();
    // Frame centres are aligned: an area 1920 wide starting at x 0 has centre x 959, so a frame
    // 400 wide goes to x 759.
    widget_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

int QtWindow::RunModal() {
    // An EndModal made before the run makes the run return that result at once, without showing
    // the window.
    if (pendingEnd_) {
        const int result = *pendingEnd_;
        pendingEnd_.reset();
        return result;
    }
    if (!widget_) return ID_CANCEL;
    if (widget_->isWindow()) {
        if (!widget_->isVisible()) {
            // Modality and position are set only while the window is hidden, so a window already
            // on screen keeps its place.
            if (owner_) widget_->setWindowModality(Qt::ApplicationModal);
            CentreOnOwner();
        }
        widget_->show();
        widget_->raise();
        widget_->activateWindow();
    } else {
        widget_->show();
    }
    // The announcement is made on every run, whether or not the window was shown before.
    Announce();

    auto st = state_;
    QEventLoop loop;
    // runs_ is a stack: EndModal ends the newest unended loop, so nested runs end inner first.
    runs_.push_back(Run{&loop, false});
    const int result = loop.exec(QEventLoop::DialogExec);
    // runs_ belongs to the destroyed object and is left alone.
    if (!st->window) return result;  // destroyed during the run
    // Pops its own entry, which is the last one because inner runs have already popped theirs.
    runs_.pop_back();
    return result;
}

void QtWindow::EndModal(int result) {
    if (runs_.empty()) {
        pendingEnd_ = result;
    } else {
        // Ended runs are skipped, so a second EndModal ends the next outer run.
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            if (it->ended) continue;
            it->ended = true;
            it->loop->exit(result);
            break;
        }
    }
    if (!widget_) return;
    widget_->hide();
    // Focus returns to the owner's window when the owner is visible.
    if (owner_ && owner_->isVisible()) owner_->window()->activateWindow();
}

// ---- file dialog ----------------------------------------------------------------------------

std::optional<std::string> QtWindow::OpenFileDialog(std::string_view filter,
                                                    std::string_view startFolder) {
    // Parented to the top-level window, so a page's dialog opens over the whole window; the dialog
    // runs its own event loop.
    QWidget* parent = widget_ ? widget_->window() : nullptr;
    QFileDialog dialog(parent);
    SetUpOpenFileDialog(dialog, filter, startFolder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // Cancelling, or an empty first path, gives nullopt; otherwise the result is the first
    // selected path in UTF-8.
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return ToUtf8(files.first());
}

// The wide layout: the dialogs have a fixed size, so the new size is fixed too.
void QtWindow::ResizeClient(int w, int h) {
    // Non-positive sizes are ignored.
    if (!widget_ || w <= 0 || h <= 0) return;
    widget_->setFixedSize(w, h);
    // A top-level window that grows keeps its left edge, unless that pushes it off the screen:
    // then it moves back so that as much of it as fits is on the screen.
    if (widget_->isWindow()) {
        if (const QScreen* screen = widget_->screen()) {
            const QRect area = screen->availableGeometry();
            QPoint at = widget_->pos();
            // With a screen from x 0 to 1919 and w 600, x 1500 moves to 1320. With w 2000 the
            // window is wider than the screen, and x goes to 0 so the left edge stays on screen.
            at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - w)));
            at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - h)));
            if (at != widget_->pos()) widget_->move(at);
        }
    }
    widget_->update();
}

}  // namespace kit::qt
