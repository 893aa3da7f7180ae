/*
 * Builds the Target Specific Settings dialog, fills it from a TSSettingsModel each time it is
 * shown, and on OK copies every widget's value back into that model before the model judges them.
 * The model holds all state in between: FormShow reads items, texts and enable flags from it, and
 * btnOKClick writes into it and closes the dialog only when the model's btnOKClick returns true.
 * RunTargetSpecificDialog wraps the whole cycle for a caller that holds a ResetSettings.
 */
#include "TfrmTSSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The model is built from the probe kind, CPU type and current settings before any widget exists,
// and the widgets stay empty until the first show.
TfrmTSSettings::TfrmTSSettings(int probeKind, int cpuType, const ResetSettings &current, Notifier &notifier,
                               QWidget *parent)
    : QDialog(parent), model_(probeKind, cpuType, current), notifier_(notifier)
{
    setWindowTitle("Target Specific Settings");
    setModal(true);

    auto *group = new QGroupBox("Reset Settings", this);
    auto *grid = new QGridLayout(group);
    lbSpeed = new QLabel("Speed Before Reset : ", group);
    cbResetSpeed = new QComboBox(group);
    cbResetSpeed->setObjectName("cbResetSpeed");
    lbDelay = new QLabel("Delay After Reset : ", group);
    edDelay = new QLineEdit(group);
    edDelay->setObjectName("edDelay");
    lbLenReset = new QLabel("Length To Hold Reset (ARM) : ", group);
    edLenReset = new QLineEdit(group);
    edLenReset->setObjectName("edLenReset");
    lbLenSettle = new QLabel("Time for Reset Settle (ARM) :", group);
    edLenSettle = new QLineEdit(group);
    edLenSettle->setObjectName("edLenSettle");
    cbHardReset = new QCheckBox("Use Hard Resets (ARM) : ", group);
    cbHardReset->setObjectName("cbHardReset");
    // Right-to-left layout puts the text before the box, matching the label-then-field order of
    // the other rows.
    cbHardReset->setLayoutDirection(Qt::RightToLeft);
    lbScrub = new QLabel("Scrub RAM Size (XScale) :", group);
    edScrub = new QLineEdit(group);
    edScrub->setObjectName("edScrub");

    // The last addWidget of each row post-increments row, so the next pair lands one row lower;
    // the three millisecond fields get a unit label in column 2.
    int row = 0;
    grid->addWidget(lbSpeed, row, 0);
    grid->addWidget(cbResetSpeed, row++, 1);
    grid->addWidget(lbDelay, row, 0);
    grid->addWidget(edDelay, row, 1);
    grid->addWidget(new QLabel("ms", group), row++, 2);
    grid->addWidget(lbLenReset, row, 0);
    grid->addWidget(edLenReset, row, 1);
    grid->addWidget(new QLabel("ms", group), row++, 2);
    grid->addWidget(lbLenSettle, row, 0);
    grid->addWidget(edLenSettle, row, 1);
    grid->addWidget(new QLabel("ms", group), row++, 2);
    grid->addWidget(cbHardReset, row++, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(lbScrub, row, 0);
    grid->addWidget(edScrub, row++, 1);

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(btnOK, &QPushButton::clicked, this, &TfrmTSSettings::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTSSettings::btnCancelClick);
}

void TfrmTSSettings::showEvent(QShowEvent *event)
{
    // The base handler runs first, then FormShow refreshes the widgets from the model on every
    // show, not only the first.
    QDialog::showEvent(event);
    FormShow();
}

void TfrmTSSettings::FormShow()
{
    model_.FormShow();
    const TSSettingsModel &m = model_;
    // Clearing first keeps repeated shows from stacking duplicate speed items, and the index is
    // set only once the items exist.
    cbResetSpeed->clear();
    for (const auto &item : m.speedItems)
        cbResetSpeed->addItem(QString::fromStdString(item));
    cbResetSpeed->setCurrentIndex(m.speedIndex);
    cbResetSpeed->setEnabled(m.speedEnabled);
    lbSpeed->setEnabled(m.speedEnabled);
    cbHardReset->setChecked(m.hardResetChecked);
    cbHardReset->setEnabled(m.hardResetEnabled);
    edLenReset->setText(QString::fromStdString(m.lenResetText));
    edLenSettle->setText(QString::fromStdString(m.lenSettleText));
    for (QWidget *w : {static_cast<QWidget *>(edLenReset), static_cast<QWidget *>(edLenSettle),
                       static_cast<QWidget *>(lbLenReset), static_cast<QWidget *>(lbLenSettle)})
        w->setEnabled(m.armFieldsEnabled);
    lbScrub->setEnabled(m.scrubEnabled);
    edScrub->setEnabled(m.scrubEnabled);
    edDelay->setText(QString::fromStdString(m.delayText));
    edDelay->setEnabled(m.delayEnabled);
    lbDelay->setEnabled(m.delayEnabled);
}

void TfrmTSSettings::btnOKClick()
{
    // Both the index and the text of the speed choice go to the model, and every field is copied
    // whether or not it is enabled.
    model_.speedIndex = cbResetSpeed->currentIndex();
    model_.speedText = cbResetSpeed->currentText().toStdString();
    model_.delayText = edDelay->text().toStdString();
    model_.hardResetChecked = cbHardReset->isChecked();
    model_.lenResetText = edLenReset->text().toStdString();
    model_.lenSettleText = edLenSettle->text().toStdString();
    model_.scrubText = edScrub->text().toStdString();
    // When the model refuses the values, the dialog stays open so the user can correct them.
    if (model_.btnOKClick(notifier_))
        accept();
}

void TfrmTSSettings::btnCancelClick()
{
    model_.btnCancelClick();
    reject();
}

bool RunTargetSpecificDialog(QWidget *parent, int probeKind, int cpuType, ResetSettings &settings,
                             Notifier &notifier)
{
    // TakeOverTSSettings runs whatever exec returned, and the result comes from the model's
    // accepted flag rather than from exec.
    TfrmTSSettings dialog(probeKind, cpuType, settings, notifier, parent);
    dialog.exec();
    TakeOverTSSettings(settings, dialog.Model());
    return dialog.Model().accepted;
}
