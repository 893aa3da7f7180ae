/*
 * Builds the About dialog: a product heading, a version line and an OK button that accepts it,
 * each label with an object name so it can be found by name.
 */
#include "TAboutBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#ifndef ROMWRITE_VERSION
// Used when the build defines no version, so the line still reads "Version" and a number.
#define ROMWRITE_VERSION "0.0.0"
#endif

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    auto *name = new QLabel("<h2>Romwrite</h2>Corvane Flash Memory Programmer");
    name->setObjectName("AboutProduct");
    auto *version = new QLabel(QString("Version ") + ROMWRITE_VERSION);
    version->setObjectName("AboutVersion");
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(buttons);
}
