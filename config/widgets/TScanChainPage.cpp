/*
 * Builds the Scan Chain page: a checkable list of chain devices shown from SDI to SDO, a Device
 * Properties box, and Add, Insert, Remove and Modify buttons. Single field edits are copied into
 * the model as they happen. A button first stores the whole box through StoreBox, then runs its
 * controller handler under Guard, then emits setupChanged. Refresh rebuilds the list and the box
 * from the model with signals blocked. While it runs, the refreshing_ flag makes the list's click
 * handler return at once.
 */
#include "TScanChainPage.h"

#include "PageHelpers.h"
#include "SetupController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace configpages;

TScanChainPage::TScanChainPage(SetupController &controller, QWidget *parent) : QWidget(parent), controller_(controller)
{
    auto *title = new QLabel("Target Scan Chain Configuration", this);
    list_ = new QListWidget(this);
    list_->setObjectName("lbScanChainDevices");

    auto *box = new QGroupBox("Device Properties", this);
    manufacturer_ = new QComboBox(box);
    manufacturer_->setObjectName("cbManufacturer");
    chip_ = new QComboBox(box);
    chip_->setObjectName("cbChip");
    irLength_ = new QLineEdit(box);
    bypassLength_ = new QLineEdit(box);
    useToProgram_ = new QCheckBox(box);
    useToProgram_->setObjectName("xbProgram");
    chipLabel_ = new QLabel("Chip:", box);
    irLabel_ = new QLabel("IR Length:", box);
    bypassLabel_ = new QLabel("Bypass Length:", box);
    programLabel_ = new QLabel("Use To Program Flash:", box);
    auto *grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Manufacturer:", box), 0, 0);
    grid->addWidget(manufacturer_, 0, 1);
    grid->addWidget(chipLabel_, 1, 0);
    grid->addWidget(chip_, 1, 1);
    grid->addWidget(irLabel_, 2, 0);
    grid->addWidget(irLength_, 2, 1);
    grid->addWidget(bypassLabel_, 3, 0);
    grid->addWidget(bypassLength_, 3, 1);
    grid->addWidget(programLabel_, 4, 0);
    grid->addWidget(useToProgram_, 4, 1);

    add_ = new QPushButton("Add", this);
    insert_ = new QPushButton("Insert", this);
    remove_ = new QPushButton("Remove", this);
    modify_ = new QPushButton("Modify", this);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {add_, insert_, remove_, modify_})
        buttons->addWidget(b);

    auto *chainColumn = new QVBoxLayout;
    chainColumn->addWidget(new QLabel("SDI >", this));
    chainColumn->addWidget(list_, 1);
    chainColumn->addWidget(new QLabel(">SDO", this));
    auto *right = new QVBoxLayout;
    right->addWidget(box);
    right->addLayout(buttons);
    right->addStretch();
    auto *row = new QHBoxLayout;
    row->addLayout(chainColumn, 1);
    row->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(row, 1);

    Notifier &n = controller.GetNotifier();
    // The manufacturer is stored as its raw name bytes, then the controller's cbManufacturerChange
    // runs. Unlike the buttons, this emits no setupChanged.
    connect(manufacturer_, &QComboBox::activated, this, [this, &n](int) {
        controller_.Model().manufacturerText = CurrentName(manufacturer_);
        Guard(n, [&] { controller_.cbManufacturerChange(); });
    });
    // A chip choice is only stored in the model.
    connect(chip_, &QComboBox::activated, this, [this](int) { controller_.Model().chipText = CurrentName(chip_); });
    // textEdited fires only on typing, not on Refresh's setText, so a refresh never writes these
    // fields back into the model.
    connect(irLength_, &QLineEdit::textEdited, this,
            [this](const QString &t) { controller_.Model().irLengthText = S(t); });
    connect(bypassLength_, &QLineEdit::textEdited, this,
            [this](const QString &t) { controller_.Model().bypassLengthText = S(t); });
    // This goes straight to the controller, without Guard and without setupChanged.
    connect(useToProgram_, &QCheckBox::clicked, this, [this](bool checked) { controller_.xbProgramClick(checked); });
    connect(list_, &QListWidget::itemClicked, this, [this, &n](QListWidgetItem *item) {
        if (refreshing_)
            return;
        const int line = list_->row(item);
        // Tells a click on the check mark apart from a click on the text. By the time itemClicked
        // arrives, a click on the mark has already flipped the item's state, so a state that
        // differs from the model's mark means the mark was clicked. For example, mark false and
        // item now Checked calls lbScanChainDevicesClickCheck(line). An unchanged state, or a line
        // past the marks, calls lbScanChainDevices2Click(line).
        const bool checkedNow = item->checkState() == Qt::Checked;
        const auto &marks = controller_.Model().scanChainChecked;
        const bool markClicked = line < static_cast<int>(marks.size()) && marks[line] != checkedNow;
        Guard(n, [&] {
            if (markClicked)
                controller_.lbScanChainDevicesClickCheck(line);
            else
                controller_.lbScanChainDevices2Click(line);
        });
    });
    // All four buttons go through Run, so each handler sees the box as stored by StoreBox.
    connect(add_, &QPushButton::clicked, this, [this] { Run(&SetupController::btnAddClick); });
    connect(insert_, &QPushButton::clicked, this, [this] { Run(&SetupController::btnInsertClick); });
    connect(remove_, &QPushButton::clicked, this, [this] { Run(&SetupController::btnRemoveClick); });
    connect(modify_, &QPushButton::clicked, this, [this] { Run(&SetupController::btnModifyClick); });
    Refresh();
}

// Copies every field of the properties box into the model, so a button handler reads exactly what
// the box shows.
void TScanChainPage::StoreBox()
{
    SetupModel &m = controller_.Model();
    m.manufacturerText = CurrentName(manufacturer_);
    m.chipText = CurrentName(chip_);
    m.irLengthText = S(irLength_->text());
    m.bypassLengthText = S(bypassLength_->text());
}

// handler is a member of SetupController called through controller_. setupChanged is emitted even
// when the handler raised a conversion error.
void TScanChainPage::Run(void (SetupController::*handler)())
{
    StoreBox();
    Guard(controller_.GetNotifier(), [&] { (controller_.*handler)(); });
    emit setupChanged();
}

void TScanChainPage::Refresh()
{
    // Set for the whole refresh, so an itemClicked that reaches the list while its items are being
    // rewritten is ignored.
    refreshing_ = true;
    const SetupModel &m = controller_.Model();
    {
        const QSignalBlocker block(list_);
        // Updated in place: the list may be refreshed from inside its own click.
        const int lines = static_cast<int>(m.scanChainLines.size());
        // The list is resized at its end and existing items are rewritten. For example, with 3
        // items and 2 model lines, only the last item is deleted and the first two get new text
        // and marks.
        while (list_->count() > lines)
            delete list_->takeItem(list_->count() - 1);
        while (list_->count() < lines) {
            auto *item = new QListWidgetItem(list_);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
        for (int i = 0; i < lines; ++i) {
            QListWidgetItem *item = list_->item(i);
            item->setText(ShowName(m.scanChainLines[i]));
            // Lines with no entry in scanChainChecked are shown unchecked.
            const bool marked = i < static_cast<int>(m.scanChainChecked.size()) && m.scanChainChecked[i];
            item->setCheckState(marked ? Qt::Checked : Qt::Unchecked);
        }
        // A selection of -1 or past the end leaves the current row as it is.
        if (m.scanChainSelected >= 0 && m.scanChainSelected < list_->count())
            list_->setCurrentRow(m.scanChainSelected);
    }
    {
        const QSignalBlocker block(manufacturer_);
        // The manufacturer list is rebuilt only when the number of choices changes. Otherwise the
        // existing items stay and only the selection is set.
        if (manufacturer_->count() != static_cast<int>(m.manufacturerChoices.size())) {
            manufacturer_->clear();
            AddNames(manufacturer_, m.manufacturerChoices);
        }
        // A name not among the items gives index -1, meaning nothing is selected, and CurrentName
        // then returns an empty string.
        SelectName(manufacturer_, m.manufacturerText);
    }
    {
        const QSignalBlocker block(chip_);
        // The chip list, unlike the manufacturer list, is rebuilt on every refresh.
        chip_->clear();
        AddNames(chip_, m.chipChoices);
        SelectName(chip_, m.chipText);
        chip_->setEnabled(m.chipEnabled);
        chipLabel_->setEnabled(m.chipEnabled);
    }
    irLength_->setText(Q(m.irLengthText));
    bypassLength_->setText(Q(m.bypassLengthText));
    // Both length fields and their labels share the single lengthsEnabled flag.
    for (QWidget *w : std::initializer_list<QWidget *>{irLength_, bypassLength_, irLabel_, bypassLabel_})
        w->setEnabled(m.lengthsEnabled);
    useToProgram_->setChecked(m.useToProgramChecked);
    useToProgram_->setEnabled(m.useToProgramEnabled);
    programLabel_->setEnabled(m.useToProgramEnabled);
    // Remove is the only button whose enabled state comes from the model. The other three are
    // never disabled here.
    remove_->setEnabled(m.removeEnabled);
    refreshing_ = false;
}
