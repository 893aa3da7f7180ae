/*
 * Runs a modal dialog that edits the link settings by mirroring a CommSettingsModel, which holds
 * all the rules. The constructor builds the controls and shows the model once. After that, each
 * user event follows the same cycle: ReadControls copies every control into the model, the model's
 * matching handler reacts, and ShowModel rewrites every control from the model. The updating_ flag
 * makes the change slots ignore signals raised while ShowModel is rewriting.
 * RunCommunicationsDialog runs the dialog and turns the final model and the Ok/Cancel outcome into
 * a CommunicationsChange.
 */
#include "THostToTargetComm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Rebuilds the list with the box's signals blocked, so neither the clear nor the refill reaches
// the change slots; an index of -1 leaves nothing selected.
void Fill(QComboBox *box, const std::vector<std::string> &items, int index)
{
    QSignalBlocker block(box);
    box->clear();
    for (const auto &item : items)
        box->addItem(QString::fromStdString(item));
    box->setCurrentIndex(index);
}

} // namespace

// The model is built from the current settings, the OS flag and the device and profile choices
// before any widget exists; the controls only reflect it.
THostToTargetComm::THostToTargetComm(const CommSettings &current, bool newerOs, Notifier &notifier,
                                     QWidget *parent, CommChoices choices)
    : QDialog(parent), model_(current, newerOs, std::move(choices)), notifier_(notifier)
{
    setWindowTitle("Host To Target Communications");
    setModal(true);

    CommMethodComboBox = new QComboBox(this);
    CommMethodComboBox->setObjectName("CommMethodComboBox");
    // The method box is editable so a method name that is not in the list can be typed; NoInsert
    // keeps Enter from adding that text to the list, and the text is read through currentText.
    CommMethodComboBox->setEditable(true);
    CommMethodComboBox->setInsertPolicy(QComboBox::NoInsert);
    CommPortComboBox = new QComboBox(this);
    CommPortComboBox->setObjectName("CommPortComboBox");
    IPAddressEdit = new QLineEdit(this);
    IPAddressEdit->setObjectName("IPAddressEdit");
    IPPortEdit = new QLineEdit(this);
    IPPortEdit->setObjectName("IPPortEdit");
    BaudRateComboBox = new QComboBox(this);
    BaudRateComboBox->setObjectName("BaudRateComboBox");
    cbDebugClockDivisor = new QComboBox(this);
    cbDebugClockDivisor->setObjectName("cbDebugClockDivisor");
    ServerProfileComboBox = new QComboBox(this);
    ServerProfileComboBox->setObjectName("ServerProfileComboBox");
    ProbeLibraryText = new QLabel(this);
    ProbeLibraryText->setObjectName("ProbeLibraryText");
    ProbeLibraryText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CommOkButton = new QPushButton("Ok", this);
    CommOkButton->setObjectName("CommOkButton");
    CommOkButton->setDefault(true);
    CancelBitButton = new QPushButton("Cancel", this);
    CancelBitButton->setObjectName("CancelBitButton");

    auto *methodLabel = new QLabel("Comm Method :", this);
    CommPortLabel = new QLabel("Comm Port :", this);
    IPAddressLabel = new QLabel("IP Address :", this);
    IPPortLabel = new QLabel("Port :", this);
    BaudRateLabel = new QLabel("Baud Rate :", this);
    ClockLabel = new QLabel(this);
    ServerProfileLabel = new QLabel("Server Profile :", this);
    auto *libraryLabel = new QLabel("Probe Library :", this);

    auto *form = new QFormLayout;
    form->addRow(methodLabel, CommMethodComboBox);
    form->addRow(CommPortLabel, CommPortComboBox);
    form->addRow(IPAddressLabel, IPAddressEdit);
    form->addRow(IPPortLabel, IPPortEdit);
    form->addRow(BaudRateLabel, BaudRateComboBox);
    form->addRow(ClockLabel, cbDebugClockDivisor);
    form->addRow(ServerProfileLabel, ServerProfileComboBox);
    form->addRow(libraryLabel, ProbeLibraryText);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CommOkButton);
    buttons->addWidget(CancelBitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Filled before the signals are connected, so the first fill triggers none of the handlers.
    ShowModel();

    // currentTextChanged fires on every keystroke in the editable box, so each typed character
    // runs a full read, model change and redraw cycle.
    connect(CommMethodComboBox, &QComboBox::currentTextChanged, this, &THostToTargetComm::CommMethodComboBoxChange);
    connect(CommPortComboBox, &QComboBox::currentIndexChanged, this, &THostToTargetComm::CommPortComboBoxChange);
    connect(CommOkButton, &QPushButton::clicked, this, &THostToTargetComm::CommOkButtonClick);
    connect(CancelBitButton, &QPushButton::clicked, this, &THostToTargetComm::CancelBitButtonClick);
}

void THostToTargetComm::ShowModel()
{
    // Guards the slots for the whole redraw, including the calls made outside a QSignalBlocker.
    updating_ = true;
    const CommSettingsModel &m = model_;
    {
        QSignalBlocker block(CommMethodComboBox);
        // Left alone while the user types in it: rebuilding the list would move the
        // cursor to the end of the text.
        QStringList items;
        for (const auto &item : m.methodItems)
            items << QString::fromStdString(item);
        QStringList shown;
        // Compares the shown list with the model's list and rebuilds only when they differ; an
        // unconditional rebuild would reset the text being typed.
        for (int i = 0; i < CommMethodComboBox->count(); ++i)
            shown << CommMethodComboBox->itemText(i);
        const QString method = QString::fromStdString(m.methodText);
        if (shown != items) {
            CommMethodComboBox->clear();
            CommMethodComboBox->addItems(items);
        }
        // Example: a stored method "X" that is not in the list gives findText -1, which clears the
        // selection; setEditText then still shows "X".
        if (CommMethodComboBox->currentText() != method) {
            // The stored method may be a name that is not in the list.
            CommMethodComboBox->setCurrentIndex(CommMethodComboBox->findText(method));
            CommMethodComboBox->setEditText(method);
        }
    }
    Fill(CommPortComboBox, m.portItems, m.portIndex);
    CommPortComboBox->setEnabled(m.portEnabled);
    CommPortLabel->setEnabled(m.portEnabled);
    IPAddressLabel->setText(QString::fromStdString(m.ipAddressLabel));
    IPPortLabel->setText(QString::fromStdString(m.ipPortLabel));
    IPAddressEdit->setText(QString::fromStdString(m.ipAddressText));
    IPAddressEdit->setEnabled(m.ipAddressEnabled);
    IPAddressLabel->setEnabled(m.ipAddressEnabled);
    IPPortEdit->setText(QString::fromStdString(m.ipPortText));
    IPPortEdit->setEnabled(m.ipPortEnabled);
    IPPortLabel->setEnabled(m.ipPortEnabled);
    {
        QSignalBlocker block(BaudRateComboBox);
        BaudRateComboBox->clear();
        for (const auto &item : m.baudItems)
            BaudRateComboBox->addItem(QString::fromStdString(item));
        // A baud text missing from the list is appended as an extra last item and selected, so an
        // unlisted stored rate is kept rather than lost.
        int at = BaudRateComboBox->findText(QString::fromStdString(m.baudText));
        if (at < 0) {
            BaudRateComboBox->addItem(QString::fromStdString(m.baudText));
            at = BaudRateComboBox->count() - 1;
        }
        BaudRateComboBox->setCurrentIndex(at);
    }
    BaudRateComboBox->setEnabled(m.baudEnabled);
    BaudRateLabel->setEnabled(m.baudEnabled);
    Fill(cbDebugClockDivisor, m.clockItems, m.clockIndex);
    cbDebugClockDivisor->setEnabled(m.clockEnabled);
    ClockLabel->setEnabled(m.clockEnabled);
    ClockLabel->setText(QString::fromStdString(m.clockLabel));
    {
        // A profile name not in the list falls back to the first item, index 0.
        const auto at = std::find(m.profileItems.begin(), m.profileItems.end(), m.profileText);
        Fill(ServerProfileComboBox, m.profileItems, at == m.profileItems.end() ? 0 : int(at - m.profileItems.begin()));
    }
    ServerProfileComboBox->setEnabled(m.profileEnabled);
    ServerProfileLabel->setEnabled(m.profileEnabled);
    ProbeLibraryText->setText(QString::fromStdString(m.libraryText));
    updating_ = false;
}

// The line edits are connected to no slot, so their text reaches the model only here; every
// handler calls this first so the model sees all current edits.
void THostToTargetComm::ReadControls()
{
    model_.methodText = CommMethodComboBox->currentText().toStdString();
    model_.portIndex = CommPortComboBox->currentIndex();
    model_.ipAddressText = IPAddressEdit->text().toStdString();
    model_.ipPortText = IPPortEdit->text().toStdString();
    model_.baudText = BaudRateComboBox->currentText().toStdString();
    model_.clockIndex = cbDebugClockDivisor->currentIndex();
    model_.profileText = ServerProfileComboBox->currentText().toStdString();
}

// Follows the cycle of read, model handler, redraw; it returns early while ShowModel is writing,
// so the model does not react to its own output.
void THostToTargetComm::CommMethodComboBoxChange(const QString &text)
{
    if (updating_)
        return;
    ReadControls();
    model_.CommMethodComboBoxChange(text.toStdString());
    ShowModel();
}

void THostToTargetComm::CommPortComboBoxChange(int index)
{
    if (updating_)
        return;
    ReadControls();
    model_.CommPortComboBoxChange(index);
    ShowModel();
}

// When the model's check fails, the dialog stays open and the model's focus field picks the
// control to focus; Focus::None leaves the focus where it is.
void THostToTargetComm::CommOkButtonClick()
{
    ReadControls();
    if (model_.CommOkButtonClick(notifier_)) {
        accept();
        return;
    }
    switch (model_.focus) {
    case CommSettingsModel::Focus::ClockList: cbDebugClockDivisor->setFocus(); break;
    case CommSettingsModel::Focus::IpAddress: IPAddressEdit->setFocus(); break;
    case CommSettingsModel::Focus::IpPort: IPPortEdit->setFocus(); break;
    case CommSettingsModel::Focus::BaudRate: BaudRateComboBox->setFocus(); break;
    case CommSettingsModel::Focus::Profile: ServerProfileComboBox->setFocus(); break;
    case CommSettingsModel::Focus::None: break;
    }
}

void THostToTargetComm::CancelBitButtonClick()
{
    reject();
}

// exec blocks until Ok or Cancel is pressed. The model is read afterwards in both cases, and the
// accepted flag tells MakeCommunicationsChange which outcome happened.
CommunicationsChange RunCommunicationsDialog(QWidget *parent, const CommSettings &current, bool newerOs,
                                             Notifier &notifier, CommChoices choices)
{
    THostToTargetComm dialog(current, newerOs, notifier, parent, std::move(choices));
    bool accepted = dialog.exec() == QDialog::Accepted;
    return MakeCommunicationsChange(current, dialog.Model(), accepted);
}
