/*
 * Builds a dialog that only displays a finished FlashIdResult: a header line over a grid with the
 * expected and the read codes side by side, one row for the manufacturer and one for the device.
 * Nothing is read from hardware here; the strings come in ready-made, and the one Close button
 * closes the dialog.
 */
#include "TReadFlashIDDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Read-only fields rather than labels, so the codes can be selected and copied but not edited; the
// minimum width keeps both columns from shrinking to fit short codes.
QLineEdit *CodeEdit(const std::string &text, const char *name)
{
    auto *e = new QLineEdit(QString::fromStdString(text));
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setMinimumWidth(170);
    return e;
}

} // namespace

TReadFlashIDDlg::TReadFlashIDDlg(const FlashIdResult &r, QWidget *parent) : QDialog(parent)
{
    setObjectName("ReadFlashIDDlg");
    setWindowTitle("Read Flash ID Codes");
    auto *layout = new QVBoxLayout(this);
    HeaderLabel = new QLabel(QString::fromStdString(r.header));
    HeaderLabel->setObjectName("HeaderLabel");
    layout->addWidget(HeaderLabel);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel("Expected"), 0, 1);
    grid->addWidget(new QLabel("Read From Flash"), 0, 2);
    grid->addWidget(new QLabel("Manufacturer ID :"), 1, 0);
    grid->addWidget(new QLabel("Flash Device ID"), 2, 0);
    ExpectedManufacturerEdit = CodeEdit(r.expectedManufacturerText, "ExpectedManufacturerEdit");
    ExpectedDeviceEdit = CodeEdit(r.expectedDeviceText, "ExpectedDeviceEdit");
    ReadManufacturerEdit = CodeEdit(r.readManufacturerText, "ReadManufacturerEdit");
    ReadDeviceEdit = CodeEdit(r.readDeviceText, "ReadDeviceEdit");
    grid->addWidget(ExpectedManufacturerEdit, 1, 1);
    grid->addWidget(ReadManufacturerEdit, 1, 2);
    grid->addWidget(ExpectedDeviceEdit, 2, 1);
    grid->addWidget(ReadDeviceEdit, 2, 2);
    layout->addLayout(grid);

    // Close emits rejected, which is wired to reject; making Close the default button means Enter
    // also closes the dialog.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
