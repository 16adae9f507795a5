// QtWindow: drop-down lists and list boxes (items, selection, item tips); sorted lists keep
// their items in text order.

#include <QComboBox>
#include <QListWidget>
#include <QStringList>
#include <algorithm>

#include "kit/qt/QtWindow.h"
#include "kit/qt/QtWindowHelpers.h"

namespace kit::qt {

namespace {

using res::ControlKind;

// Position of text in a list kept in text order (after equal items, as the framework does).
int SortedPosition(const QStringList& items, const QString& text) {
    // Upper bound under a case-insensitive compare, so the new item goes after every item equal to
    // it: items {"a", "B", "c"} with text "b" gives 2. items must already be in that order, or the
    // binary search lands anywhere.
    const auto it = std::upper_bound(
        items.begin(), items.end(), text,
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return static_cast<int>(it - items.begin());
}

// Copies every item text for SortedPosition, so each sorted insert costs one full copy of the
// list.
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

// Zero for an unknown id and for any control that is neither kind of list, so the range checks
// that call this also turn away non-list controls.
int QtWindow::ListCount(int id) const {
    const Control* c = Find(id);
    if (!c) return 0;
    if (c->kind == ControlKind::DropList) return static_cast<QComboBox*>(c->widget)->count();
    if (c->kind == ControlKind::ListBox) return static_cast<QListWidget*>(c->widget)->count();
    return 0;
}

// An index below zero or past the end appends (count 3, index 7 gives 3). A sorted control ignores
// index and uses text order. Returns where the item landed, or -1 when id is unknown or not a
// list.
int QtWindow::ListInsert(int id, int index, std::string_view text) {
    Control* c = Find(id);
    if (!c) return -1;
    const QString item = FromUtf8(text);
    if (c->kind == ControlKind::DropList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        int at = (index < 0 || index > combo->count()) ? combo->count() : index;
        if (c->sorted) at = SortedPosition(ComboItems(combo), item);
        // QComboBox makes the first item added to an empty box current, so an empty selection is
        // noted here and put back after the insert.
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
    // Out-of-range indices and non-list controls do nothing.
    if (!c || index < 0 || index >= ListCount(id)) return;
    if (c->kind == ControlKind::DropList) {
        auto* combo = static_cast<QComboBox*>(c->widget);
        // Removing the current drop-list item leaves no selection, rather than the neighbour
        // QComboBox would move to.
        const bool selected = combo->currentIndex() == index;
        combo->removeItem(index);
        if (selected) combo->setCurrentIndex(-1);
    } else if (c->kind == ControlKind::ListBox) {
        // takeItem hands the removed item to the caller, which must delete it.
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
    // Only list boxes reach here: the range check fails for every other kind, because their count
    // is zero.
    return ToUtf8(static_cast<QListWidget*>(c->widget)->item(index)->text());
}

void QtWindow::SetListItemTip(int id, int index, std::string_view tip) {
    Control* c = Find(id);
    if (!c || index < 0 || index >= ListCount(id)) return;
    // An empty tip becomes a null QVariant, which clears the role. The same text also goes into
    // the accessible description.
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

// Reads only the tooltip role. A cleared tip reads back as an empty string.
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
        // The row of the first item Qt lists as selected, or -1 when nothing is selected.
        return selected.isEmpty() ? -1 : list->row(selected.first());
    }
    return -1;
}

void QtWindow::ListSelect(int id, int index) {
    Control* c = Find(id);
    if (!c) return;
    // Any out-of-range index means clear the selection.
    if (index < 0 || index >= ListCount(id)) index = -1;
    if (c->kind == ControlKind::DropList) {
        static_cast<QComboBox*>(c->widget)->setCurrentIndex(index);
    } else if (c->kind == ControlKind::ListBox) {
        auto* list = static_cast<QListWidget*>(c->widget);
        if (index < 0) {
            list->clearSelection();
        } else {
            // ClearAndSelect makes the row both current and the only selected one.
            list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        }
    }
}

}  // namespace kit::qt
