#pragma once
// Small helpers shared by the configuration pages.
#include "ConversionError.h"
#include "Notifier.h"

#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

#include <array>
#include <string>
#include <vector>

namespace configpages {

inline QString Q(const std::string &s) { return QString::fromStdString(s); }
inline std::string S(const QString &s) { return s.toStdString(); }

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

// Fills `table` with `rows` (at least `minRows` rows), making the columns below
// `firstEditable` read-only. Signals are blocked while filling.
template <std::size_t N>
void FillTable(QTableWidget *table, const std::vector<std::array<std::string, N>> &rows, int minRows,
               int firstEditable)
{
    const QSignalBlocker block(table);
    const int count = std::max<int>(minRows, static_cast<int>(rows.size()));
    table->setRowCount(count);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < static_cast<int>(N); ++c) {
            const QString text = r < static_cast<int>(rows.size()) ? Q(rows[r][c]) : QString();
            QTableWidgetItem *item = table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                table->setItem(r, c, item);
            }
            item->setText(text);
            Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
            if (c >= firstEditable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
        }
}

// Columns share the grid's width and rows are one line of text high.
inline void FitColumns(QTableWidget *table)
{
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
}

inline QStringList List(const std::vector<std::string> &items)
{
    QStringList out;
    for (const std::string &s : items)
        out << Q(s);
    return out;
}

} // namespace configpages
