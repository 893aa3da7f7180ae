#pragma once
// Small helpers shared by the configuration pages.
#include "ConversionError.h"
#include "Notifier.h"

#include <QByteArray>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace configpages {

inline QString Q(const std::string &s) { return QString::fromStdString(s); }
inline std::string S(const QString &s) { return s.toStdString(); }

// Vendor, chip and device names come from the description files as 8-bit
// text. They are shown as UTF-8 when they are valid UTF-8 and as Latin-1
// otherwise, and the bytes themselves ride along in the item's data, so a name
// picked in a widget is the name of the file byte for byte.
inline constexpr int kNameRole = Qt::UserRole + 1;
inline QString ShowName(const std::string &s)
{
    if (QUtf8StringView(s.data(), qsizetype(s.size())).isValidUtf8())
        return QString::fromStdString(s);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
inline QByteArray NameBytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }
inline QTreeWidgetItem *NameItem(QTreeWidgetItem *item, const std::string &name)
{
    item->setText(0, ShowName(name));
    item->setData(0, kNameRole, NameBytes(name));
    return item;
}
inline std::string ItemName(const QTreeWidgetItem *item) { return item->data(0, kNameRole).toByteArray().toStdString(); }
// A child of `parent` (or a top-level item of `tree` when parent is null) with that name.
inline QTreeWidgetItem *FindNamed(QTreeWidget *tree, QTreeWidgetItem *parent, const std::string &name)
{
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem *item = parent ? parent->child(i) : tree->topLevelItem(i);
        if (ItemName(item) == name)
            return item;
    }
    return nullptr;
}
inline void AddNames(QComboBox *box, const std::vector<std::string> &names)
{
    for (const std::string &n : names)
        box->addItem(ShowName(n), NameBytes(n));
}
inline void SelectName(QComboBox *box, const std::string &name) { box->setCurrentIndex(box->findData(NameBytes(name))); }
inline std::string CurrentName(const QComboBox *box)
{
    const int i = box->currentIndex();
    return i < 0 ? std::string() : box->itemData(i).toByteArray().toStdString();
}

// Event-handler boundary: a conversion error shows the framework's text.
template <class F>
void Guard(Notifier &notifier, F &&handler)
{
    try {
        handler();
    } catch (const ConversionError &e) {
        notifier.Error(e.what());
    }
}

// Applies the highlighted item of an outline as the selected one, however it was
// reached (mouse, arrow keys, type-ahead). A click on the item already current
// applies it again.
template <class Apply>
void ApplyHighlightedItem(QTreeWidget *tree, QObject *context, Apply apply)
{
    // The item made current by the press of the click now ending.
    auto justChanged = std::make_shared<QTreeWidgetItem *>(nullptr);
    QObject::connect(tree, &QTreeWidget::currentItemChanged, context, [justChanged, apply](QTreeWidgetItem *item) {
        *justChanged = item;
        apply(item);
    });
    QObject::connect(tree, &QTreeWidget::itemClicked, context, [justChanged, apply](QTreeWidgetItem *item) {
        if (item == *justChanged) {
            *justChanged = nullptr;  // the press that made it current has applied it
            return;
        }
        apply(item);
    });
}

// Every column at least as wide as its title and its widest cell (a value is
// never cut short), at least `minimum` pixels, and the columns together filling
// the grid's width when there is room. Refits when the grid is resized; the
// pages call FitColumns again after filling a grid.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableWidget *table, int minimum) : QObject(table), table_(table), minimum_(minimum)
    {
        setObjectName("ColumnFitter");
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        table->horizontalHeader()->setStretchLastSection(false);
        table->viewport()->installEventFilter(this);
    }
    void Fit()
    {
        QHeaderView *header = table_->horizontalHeader();
        const int count = table_->columnCount();
        if (count == 0)
            return;
        std::vector<int> widths(static_cast<std::size_t>(count));
        int total = 0;
        for (int c = 0; c < count; ++c) {
            table_->resizeColumnToContents(c);  // the wider of title and cells
            widths[c] = std::max(minimum_, header->sectionSize(c));
            total += widths[c];
        }
        // The spare room is shared out; the last column takes the odd pixels.
        const int room = table_->viewport()->width();
        if (total < room) {
            const int extra = room - total;
            for (int c = 0; c < count; ++c)
                widths[c] += extra / count + (c == count - 1 ? extra % count : 0);
        }
        for (int c = 0; c < count; ++c)
            if (header->sectionSize(c) != widths[c])
                header->resizeSection(c, widths[c]);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget *table_;
    int minimum_;
};

// Fits the columns (see ColumnFitter), the first call fixing the minimum width;
// rows are one line of text high.
inline void FitColumns(QTableWidget *table, int minimum = 60)
{
    auto *fitter = table->findChild<ColumnFitter *>("ColumnFitter", Qt::FindDirectChildrenOnly);
    if (!fitter) {
        fitter = new ColumnFitter(table, minimum);
        table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    }
    fitter->Fit();
}

// Fills `table` with `rows` (at least `minRows` rows), making the columns below
// `firstEditable` read-only. Signals are blocked while filling; fitted columns are
// fitted again when a text changed.
template <std::size_t N>
void FillTable(QTableWidget *table, const std::vector<std::array<std::string, N>> &rows, int minRows,
               int firstEditable)
{
    const QSignalBlocker block(table);
    const int count = std::max<int>(minRows, static_cast<int>(rows.size()));
    bool changed = table->rowCount() != count;
    table->setRowCount(count);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < static_cast<int>(N); ++c) {
            const QString text = r < static_cast<int>(rows.size()) ? Q(rows[r][c]) : QString();
            QTableWidgetItem *item = table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                table->setItem(r, c, item);
            }
            if (item->text() != text) {
                item->setText(text);
                changed = true;
            }
            Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
            if (c >= firstEditable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
        }
    if (!changed)
        return;
    if (auto *fitter = table->findChild<ColumnFitter *>("ColumnFitter", Qt::FindDirectChildrenOnly))
        fitter->Fit();
}

inline QStringList List(const std::vector<std::string> &items)
{
    QStringList out;
    for (const std::string &s : items)
        out << Q(s);
    return out;
}

} // namespace configpages
