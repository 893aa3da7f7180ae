/*
 * Builds the CPU page from the controller's CPU catalog and keeps its controls and the setup model
 * in step in both directions. User edits go into the model: grid cells and the endian text are
 * written directly, while outline picks and the multi-target box also call the controller and then
 * emit setupChanged. Refresh goes the other way, copying the model into every control under signal
 * blockers so that showing the model is not read back as an edit. The constructor ends with
 * Refresh, so the page shows the model as soon as it exists.
 */
#include "TCpuPage.h"

#include "DeviceCatalog.h"
#include "PageHelpers.h"
#include "SetupController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace configpages;

TCpuPage::TCpuPage(SetupController &controller, QWidget *parent) : QWidget(parent), controller_(controller)
{
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("CPUOutline");
    tree_->setHeaderHidden(true);
    // Vendors become top-level items and their devices become children. Each item keeps the name's
    // raw bytes in kNameRole, and all later lookups compare those bytes, not the shown text.
    for (const VendorEntry &v : controller.CpuCatalog().vendors) {
        auto *vendor = NameItem(new QTreeWidgetItem(tree_), v.name);
        for (const CatalogDevice &d : v.devices)
            NameItem(new QTreeWidgetItem(vendor), d.name);
    }
    // Sorting is switched on after filling, so vendors and devices appear in ascending name order
    // whatever order the catalog has.
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);

    simLabel_ = new QLabel(this);
    simGrid_ = new QTableWidget(0, 3, this);
    simGrid_->setObjectName("CPURegistersGrid");
    simGrid_->setHorizontalHeaderLabels({"Register", "Default", "Value"});
    simGrid_->setToolTip("Specify CPU System Configuration Register Values As Hexidecimal Numbers");
    simGrid_->verticalHeader()->hide();
    // The first FitColumns call creates the fitter with the default 60-pixel minimum. After that,
    // FillTable in Refresh refits the columns whenever a text changes.
    FitColumns(simGrid_);

    auto *memoryLabel = new QLabel("Write To (or Read From) These Memory Locations :", this);
    memoryGrid_ = new QTableWidget(SetupModel::kMemoryGridRows, 4, this);
    memoryGrid_->setObjectName("WriteToMemoryGrid");
    memoryGrid_->setHorizontalHeaderLabels({"Address", "Value", "Size", "Write(0) / Read(1)"});
    FitColumns(memoryGrid_);

    endian_ = new QComboBox(this);
    endian_->setObjectName("CpuEndianComboBox");
    // Its choices change with the CPU ("BIG" alone, or "BIG" and "LITTLE").
    endian_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    multiTarget_ = new QCheckBox("Multiple Targets On Scan Chain", this);
    multiTarget_->setObjectName("xbMultiTarget");

    auto *right = new QVBoxLayout;
    right->addWidget(simLabel_);
    right->addWidget(simGrid_, 1);
    right->addWidget(memoryLabel);
    right->addWidget(memoryGrid_, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel("Endian :", this));
    bottom->addWidget(endian_);
    bottom->addStretch();
    bottom->addWidget(multiTarget_);
    right->addLayout(bottom);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addLayout(right, 2);

    Notifier &n = controller.GetNotifier();
    ApplyHighlightedItem(tree_, this, [this](QTreeWidgetItem *item) { CPUOutlineClick(item); });
    // Rows past the model grid's size are ignored. An edit here goes straight into the model with
    // no controller call. FillTable blocks signals, so a refresh never lands here.
    connect(simGrid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        auto &grid = controller_.Model().simGrid;
        if (item->row() < static_cast<int>(grid.size()))
            grid[item->row()][item->column()] = S(item->text());
    });
    connect(memoryGrid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        auto &grid = controller_.Model().memoryGrid;
        if (item->row() < static_cast<int>(grid.size()))
            grid[item->row()][item->column()] = S(item->text());
    });
    connect(endian_, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { controller_.Model().cpuEndian = S(text); });
    connect(multiTarget_, &QCheckBox::clicked, this, [this, &n](bool checked) {
        // A conversion error is shown by Guard, and setupChanged is still emitted afterwards.
        Guard(n, [&] { controller_.xbMultiTargetClick(checked); });
        emit setupChanged();
    });
    Refresh();
}

void TCpuPage::CPUOutlineClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // A top-level item is a vendor and is passed with an empty chip name. A device is passed as
    // its parent's name plus its own.
    if (item->childCount() > 0 || !item->parent())
        controller_.SelectCpuNode(ItemName(item), std::string());
    else
        controller_.SelectCpuNode(ItemName(item->parent()), ItemName(item));
    // The node must be stored first, because the controller's CPUOutlineClick works from the
    // stored selection.
    Guard(controller_.GetNotifier(), [&] { controller_.CPUOutlineClick(); });
    emit setupChanged();
}

void TCpuPage::SelectTreeNode()
{
    const SetupModel &m = controller_.Model();
    // With no vendor in the model, or a vendor not found in the tree, the current item is left as
    // it is.
    if (m.cpuTreeVendor.empty())
        return;
    QTreeWidgetItem *select = FindNamed(tree_, nullptr, m.cpuTreeVendor);
    if (!select)
        return;
    // If the chip is not under that vendor, the vendor itself is selected.
    if (QTreeWidgetItem *chip = FindNamed(tree_, select, m.cpuTreeChip)) {
        select->setExpanded(true);
        select = chip;
    }
    // Without the blocker, setCurrentItem would fire currentItemChanged and run CPUOutlineClick
    // again from inside a refresh.
    const QSignalBlocker block(tree_);
    tree_->setCurrentItem(select);
}

void TCpuPage::Refresh()
{
    const SetupModel &m = controller_.Model();
    SelectTreeNode();
    simLabel_->setText(Q(m.simLabel));
    // The SIM grid has no padding rows, and its first two columns (Register, Default) are
    // read-only. The memory grid is padded to kMemoryGridRows and every column is editable.
    FillTable(simGrid_, m.simGrid, 0, 2);
    FillTable(memoryGrid_, m.memoryGrid, SetupModel::kMemoryGridRows, 0);
    {
        const QSignalBlocker block(endian_);
        // The box is rebuilt on every refresh. The blocker matters here: clear() would otherwise
        // fire currentTextChanged with an empty text and overwrite cpuEndian before it is read
        // back two lines below.
        endian_->clear();
        // A CPU with one byte order shows it with nothing else to choose.
        endian_->addItems(m.endianChoices.empty() ? QStringList{Q(m.cpuEndian)} : List(m.endianChoices));
        endian_->setCurrentText(Q(m.cpuEndian));
    }
    const QSignalBlocker block(multiTarget_);
    multiTarget_->setChecked(m.multiTargetChecked);
    multiTarget_->setEnabled(m.multiTargetEnabled);
}
