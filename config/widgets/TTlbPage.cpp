/*
 * Builds the TLB page from the controller's SetupModel: an upper read-only grid of entries read
 * from the target and a lower editable grid of entries to set. Edits in the lower grid go straight
 * into tlbSetGrid; both buttons run their action under Guard and then emit setupChanged. Refresh
 * redraws both grids from the model and refits column widths only when the titles shown differ
 * from the model's.
 */
#include "TTlbPage.h"

#include "PageHelpers.h"
#include "SetupController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace configpages;

TTlbPage::TTlbPage(SetupController &controller, QWidget *parent) : QWidget(parent), controller_(controller)
{
    current_ = new QTableWidget(0, 5, this);
    current_->setObjectName("sgTLBEntries");
    current_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The lower grid always has the fixed kTlbSetGridRows rows, built here and passed again to
    // FillTable in Refresh.
    toSet_ = new QTableWidget(SetupModel::kTlbSetGridRows, 5, this);
    toSet_->setObjectName("sgSetTLB");
    // 85 pixels at least; wider where a title or a word needs it.
    for (QTableWidget *t : {current_, toSet_})
        FitColumns(t, 85);
    update_ = new QPushButton("Get Current TLB Entries", this);
    update_->setToolTip("Read all valid TLB entries and display them in the table above.");
    add_ = new QPushButton("Add Current TLB Entries", this);
    add_->setToolTip("Take all valid TLB entries in the above table and insert them into the table below to be set "
                     "whenever an action is performed on the Flash");

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Current TLB Entries :", this));
    layout->addWidget(current_, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(update_);
    buttons->addWidget(add_);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(new QLabel("Set TLB Entries :", this));
    layout->addWidget(toSet_, 1);

    Notifier &n = controller.GetNotifier();
    connect(toSet_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        auto &grid = controller_.Model().tlbSetGrid;
        // Cells in rows beyond the model grid's size are shown but never stored in the model.
        if (item->row() < static_cast<int>(grid.size()))
            grid[item->row()][item->column()] = S(item->text());
    });
    connect(update_, &QPushButton::clicked, this, [this, &n] {
        // With readTarget empty the click only emits setupChanged.
        if (readTarget)
            Guard(n, [&] { readTarget(); });
        emit setupChanged();
    });
    connect(add_, &QPushButton::clicked, this, [this, &n] {
        Guard(n, [&] { controller_.btnAddTLBClick(); });
        emit setupChanged();
    });
    Refresh();
}

void TTlbPage::Refresh()
{
    const SetupModel &m = controller_.Model();
    QStringList titles;
    for (const std::string &t : m.tlbTitles)
        titles << Q(t);
    QStringList shown;
    for (int c = 0; c < current_->columnCount(); ++c)
        shown << (current_->horizontalHeaderItem(c) ? current_->horizontalHeaderItem(c)->text() : QString());
    // Compared before the headers are replaced, so FitColumns runs only when the titles change
    // (the first Refresh or a new title set), and widths set in between are otherwise kept.
    const bool retitled = shown != titles;
    current_->setHorizontalHeaderLabels(titles);
    toSet_->setHorizontalHeaderLabels(titles);
    FillTable(current_, m.tlbCurrentGrid, 0, 5);
    FillTable(toSet_, m.tlbSetGrid, SetupModel::kTlbSetGridRows, 0);
    if (retitled) {  // the type 23 titles are wider
        FitColumns(current_);
        FitColumns(toSet_);
    }
}
