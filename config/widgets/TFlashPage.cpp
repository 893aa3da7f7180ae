/*
 * Builds the Flash page from the controller's flash catalog and mirrors the setup model. For the
 * start address, width and chips controls, the control's text is copied into the model's field
 * before the matching controller handler runs under Guard, and then setupChanged is emitted.
 * Refresh writes the model back into the controls with the tree and combo signals blocked. Sorting
 * is never enabled on this outline, so it keeps the catalog's order.
 */
#include "TFlashPage.h"

#include "DeviceCatalog.h"
#include "PageHelpers.h"
#include "SetupController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace configpages;

TFlashPage::TFlashPage(SetupController &controller, QWidget *parent) : QWidget(parent), controller_(controller)
{
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("FlashOutline");
    tree_->setHeaderHidden(true);
    for (const VendorEntry &v : controller.FlashCatalog().vendors) {
        auto *vendor = NameItem(new QTreeWidgetItem(tree_), v.name);
        for (const CatalogDevice &d : v.devices)
            NameItem(new QTreeWidgetItem(vendor), d.name);
    }

    startsAt_ = new QLineEdit(this);
    startsAt_->setObjectName("FlashStartsAtEdit");
    width_ = new QComboBox(this);
    width_->setObjectName("FlashWidthComboBox");
    chips_ = new QComboBox(this);
    chips_->setObjectName("FlashChipsPerSectorComboBox");
    // These three choices are fixed. Refresh only selects among them, and a model text that
    // matches none of them leaves the current choice unchanged.
    chips_->addItems({"1", "2", "4"});
    endianChanged_ = new QCheckBox("Endian Changed", this);
    endianChanged_->setToolTip("Check this box if your flash is different endian from your CPU.");
    sectors_ = new QTableWidget(0, 3, this);
    sectors_->setObjectName("FlashSectorGrid");
    sectors_->setHorizontalHeaderLabels({"Sector", "Size", "Starts At"});
    sectors_->verticalHeader()->hide();
    FitColumns(sectors_);
    // The sector grid is fully read-only. Edit triggers are off, and FillTable is later called
    // with firstEditable 3, which equals the column count.
    sectors_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *form = new QFormLayout;
    form->addRow("Starts at :", startsAt_);
    form->addRow("Width (bits) :", width_);
    form->addRow("Chips :", chips_);
    form->addRow(endianChanged_);
    auto *right = new QVBoxLayout;
    right->addLayout(form);
    right->addWidget(sectors_, 1);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addLayout(right, 1);

    Notifier &n = controller.GetNotifier();
    ApplyHighlightedItem(tree_, this, [this](QTreeWidgetItem *item) { FlashOutlineClick(item); });
    // editingFinished fires on Return or when focus leaves the field. The text is stored before
    // FlashStartsAtEditExit so the handler sees it.
    connect(startsAt_, &QLineEdit::editingFinished, this, [this, &n] {
        controller_.Model().flashStartsAtText = S(startsAt_->text());
        Guard(n, [&] { controller_.FlashStartsAtEditExit(); });
        emit setupChanged();
    });
    // activated fires only on a user's choice, not on Refresh's setCurrentText, so a refresh does
    // not run this handler.
    connect(width_, &QComboBox::activated, this, [this, &n](int) {
        controller_.Model().flashWidthText = S(width_->currentText());
        Guard(n, [&] { controller_.FlashWidthComboBoxChange(); });
        emit setupChanged();
    });
    connect(chips_, &QComboBox::activated, this, [this, &n](int) {
        controller_.Model().flashChipsText = S(chips_->currentText());
        Guard(n, [&] { controller_.FlashChipsPerSectorComboBoxChange(); });
        emit setupChanged();
    });
    // Endian Changed is only stored in the model. It makes no controller call and emits no
    // setupChanged.
    connect(endianChanged_, &QCheckBox::clicked, this,
            [this](bool checked) { controller_.Model().endianChangedChecked = checked; });
    Refresh();
}

void TFlashPage::FlashOutlineClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // The start address in the field is saved first, so an edit whose editingFinished has not
    // fired yet still reaches the controller before it handles the new device.
    controller_.Model().flashStartsAtText = S(startsAt_->text());
    // A top-level item is a vendor and is passed with an empty device name.
    if (!item->parent())
        controller_.SelectFlashNode(ItemName(item), std::string());
    else
        controller_.SelectFlashNode(ItemName(item->parent()), ItemName(item));
    Guard(controller_.GetNotifier(), [&] { controller_.FlashOutlineClick(); });
    emit setupChanged();
}

void TFlashPage::Refresh()
{
    const SetupModel &m = controller_.Model();
    {
        const QSignalBlocker block(tree_);
        // An unknown vendor leaves the current item alone. A device not found under its vendor
        // selects the vendor instead.
        if (QTreeWidgetItem *select = FindNamed(tree_, nullptr, m.flashTreeVendor)) {
            if (QTreeWidgetItem *device = FindNamed(tree_, select, m.flashTreeDevice)) {
                select->setExpanded(true);
                select = device;
            }
            tree_->setCurrentItem(select);
        }
    }
    // setText does not emit editingFinished, so this does not call the controller.
    startsAt_->setText(Q(m.flashStartsAtText));
    {
        const QSignalBlocker block(width_);
        QStringList items;
        for (int i = 0; i < width_->count(); ++i)
            items << width_->itemText(i);
        // The width list is rebuilt only when the model's choices differ from the shown items. For
        // example, if both hold the same two texts, only the current text is set.
        if (items != List(m.flashWidthChoices)) {
            width_->clear();
            width_->addItems(List(m.flashWidthChoices));
        }
        width_->setCurrentText(Q(m.flashWidthText));
    }
    {
        const QSignalBlocker block(chips_);
        chips_->setCurrentText(Q(m.flashChipsText));
    }
    // No blocker is needed here, since clicked is emitted only by the user and not by setChecked.
    endianChanged_->setEnabled(m.endianChangedEnabled);
    endianChanged_->setChecked(m.endianChangedChecked);
    FillTable(sectors_, m.sectorGrid, 0, 3);
}
