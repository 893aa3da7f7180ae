/*
 * Shows a ProtectController's state in a Qt dialog and turns each user action into a controller
 * call followed by a full redraw. Render copies everything out of the controller: the protected
 * list, the range boxes' items and text, and which controls are enabled. Take copies the two range
 * boxes' text back in. Each handler runs in the same order: Take where typed text matters, then
 * the controller call, then Render. The rendering_ flag is held while Render refills the boxes, so
 * text caught half-way through a refill never goes back to the controller.
 */
#include "TProtectDialogForm.h"

#include "ConversionError.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Replaces the choices and then sets the edit text. Adding the first item to an empty box makes
// that item current and puts its text in the edit field, so the controller's text has to be set
// last to win.
void Fill(QComboBox *box, const std::vector<std::string> &items, const std::string &text)
{
    box->clear();
    for (const auto &i : items)
        box->addItem(QString::fromStdString(i));
    box->setEditText(QString::fromStdString(text));
}

} // namespace

TProtectDialogForm::TProtectDialogForm(ProtectController &controller, QWidget *parent)
    : QDialog(parent), c_(controller)
{
    setObjectName("ProtectDialogForm");
    setWindowTitle("Protect Flash Sector(s)");
    auto *layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel("Protected Sectors :"));
    ProtectedSectorsList = new QListWidget;
    ProtectedSectorsList->setObjectName("ProtectedSectorsList");
    ProtectedSectorsList->setFlow(QListView::TopToBottom);
    ProtectedSectorsList->setWrapping(true);
    ProtectedSectorsList->setResizeMode(QListView::Adjust);
    // Each sector number gets a fixed 48 by 18 pixel cell, and the list wraps top to bottom into
    // columns.
    ProtectedSectorsList->setGridSize(QSize(48, 18));
    // Leaves room for eight 48-pixel columns plus 8 pixels of margin: 8 * 48 + 8 = 392 pixels
    // wide.
    ProtectedSectorsList->setMinimumSize(8 * 48 + 8, 120);
    layout->addWidget(ProtectedSectorsList);

    auto *panel = new QHBoxLayout;
    auto *range = new QGridLayout;
    range->addWidget(new QLabel("From Sector :"), 0, 0);
    range->addWidget(new QLabel("To Sector :"), 1, 0);
    ProtectFromSectorCombobox = new QComboBox;
    ProtectFromSectorCombobox->setObjectName("ProtectFromSectorCombobox");
    ProtectToSectorCombobox = new QComboBox;
    ProtectToSectorCombobox->setObjectName("ProtectToSectorCombobox");
    for (QComboBox *b : {ProtectFromSectorCombobox, ProtectToSectorCombobox}) {
        b->setEditable(true);
        // Typed text is never added to the choices; the item lists belong to the controller, and
        // Render refills them every time.
        b->setInsertPolicy(QComboBox::NoInsert);
        // Lets this dialog's eventFilter see focus arriving in either range box.
        b->installEventFilter(this);
    }
    range->addWidget(ProtectFromSectorCombobox, 0, 1);
    range->addWidget(ProtectToSectorCombobox, 1, 1);
    panel->addLayout(range);

    ProtectMethodRadioGroup = new QGroupBox("Protect:");
    ProtectMethodRadioGroup->setObjectName("ProtectMethodRadioGroup");
    auto *radios = new QVBoxLayout(ProtectMethodRadioGroup);
    EntireChipRadio = new QRadioButton("Entire Chip");
    EntireChipRadio->setObjectName("EntireChipRadio");
    SpecificSectorsRadio = new QRadioButton("Specific Sectors");
    SpecificSectorsRadio->setObjectName("SpecificSectorsRadio");
    radios->addWidget(EntireChipRadio);
    radios->addWidget(SpecificSectorsRadio);
    panel->addWidget(ProtectMethodRadioGroup);
    layout->addLayout(panel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    ProtectButton = new QPushButton("Protect");
    ProtectButton->setObjectName("ProtectButton");
    CancelButton = new QPushButton("Close");
    CancelButton->setObjectName("CancelButton");
    ProtectButton->setDefault(true);  // Enter protects, Escape closes
    buttons->addWidget(ProtectButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    // The dialog takes the size of its contents and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(ProtectFromSectorCombobox, ProtectToSectorCombobox);
    setTabOrder(ProtectToSectorCombobox, EntireChipRadio);
    setTabOrder(EntireChipRadio, SpecificSectorsRadio);
    setTabOrder(SpecificSectorsRadio, ProtectButton);
    setTabOrder(ProtectButton, CancelButton);

    // Only the method choice goes to the controller; the whole form is then redrawn from the
    // controller's state.
    connect(EntireChipRadio, &QRadioButton::clicked, this, [this] {
        c_.ProtectMethodRadioGroupClick(ProtectController::Method::EntireChip);
        Render();
    });
    connect(SpecificSectorsRadio, &QRadioButton::clicked, this, [this] {
        c_.ProtectMethodRadioGroupClick(ProtectController::Method::SpecificSectors);
        Render();
    });
    // Take comes before ProtectButtonClick so the controller acts on whatever is typed in the
    // boxes now, even if focus never left them.
    connect(ProtectButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.ProtectButtonClick();
        Render();
    });
    // Close goes through the overridden reject so that the controller hears of the cancel too.
    connect(CancelButton, &QPushButton::clicked, this, &TProtectDialogForm::reject);
    // Fills every control from the controller before the dialog is first shown.
    Render();
}

void TProtectDialogForm::Take()
{
    // Does nothing while Render is refilling the boxes, so their in-between text is never stored.
    if (rendering_)
        return;
    c_.SetFromText(ProtectFromSectorCombobox->currentText().toStdString());
    c_.SetToText(ProtectToSectorCombobox->currentText().toStdString());
}

// On focus-in to a range box: store both texts, let the controller recompute that box, then
// redraw. The event is always passed on to the base class, so focus still moves as usual.
bool TProtectDialogForm::eventFilter(QObject *watched, QEvent *event)
{
    // Entering a range box refills it from the other one.
    if (event->type() == QEvent::FocusIn && !rendering_) {
        Take();
        if (watched == ProtectFromSectorCombobox)
            c_.ProtectFromSectorComboboxEnter();
        else if (watched == ProtectToSectorCombobox)
            c_.ProtectToSectorComboboxEnter();
        Render();
    }
    return QDialog::eventFilter(watched, event);
}

void TProtectDialogForm::Render()
{
    rendering_ = true;
    ProtectedSectorsList->clear();
    for (const auto &item : c_.ProtectedList())
        ProtectedSectorsList->addItem(QString::fromStdString(item));
    Fill(ProtectFromSectorCombobox, c_.FromItems(), c_.FromText());
    Fill(ProtectToSectorCombobox, c_.ToItems(), c_.ToText());
    // One flag enables both the Protect button and the method radios; the range boxes are enabled
    // separately by CombosEnabled.
    const bool enabled = c_.ProtectEnabled();
    ProtectButton->setEnabled(enabled);
    ProtectMethodRadioGroup->setEnabled(enabled);
    ProtectFromSectorCombobox->setEnabled(c_.CombosEnabled());
    ProtectToSectorCombobox->setEnabled(c_.CombosEnabled());
    rendering_ = false;
}

void TProtectDialogForm::reject()
{
    // The controller is told first, then the dialog closes. This path is taken by the Close
    // button, by Escape and by closing the window.
    c_.CancelButtonClick();
    QDialog::reject();
}
