/*
 * Builds the Blank Check, Checksum, Upload and Fill dialogs and runs each, plus the target memory
 * view, from its main-window button. Each dialog binds its edits to its controller's text fields
 * and copies them back with Take before calling the controller's click handler. Each Run function
 * puts a controller on the stack and passes it with a loader file to RunOperation, which opens the
 * modal dialog through a callback. The memory view instead sets up the chip, the timer and the
 * disconnect by itself.
 */
#include "ReadOperationDialogs.h"

#include "ConversionError.h"
#include "MemoryViewSetup.h"
#include "Notifier.h"
#include "OperationEnv.h"
#include "TReadMemoryDialog.h"
#include "TTargetComm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

std::string Text(const QLineEdit *e)
{
    // Converts through std::string, which the controllers' text fields use.
    return e->text().toStdString();
}

// Runs a click handler; a malformed "$" entry shows the framework's text.
template <typename F>
void Guard(OperationEnv &env, F &&handler)
{
    // Only ConversionError is caught and shown through the notifier; any other exception passes on
    // to the caller.
    try {
        handler();
    } catch (const ConversionError &e) {
        env.notifier.Error(e.what());
    }
}

} // namespace

// ---- Blank Check and Checksum ----

TSectorCheckDialogForm::TSectorCheckDialogForm(SectorCheckController &controller, const char *name, QWidget *parent)
    : TSectorRangeDialog(controller, controller.Caption(), name,
                         {{controller.MethodCaption(), controller.MethodItem(false), controller.MethodItem(true)},
                          {"MethodRadioGroup", "EntireChip", "SpecificSectors", "FromComboBox", "ToComboBox"},
                          controller.specificSectors,
                          [&controller] { controller.MethodClick(); },
                          controller.ActionCaption(),
                          "StartButton",
                          "CloseButton",
                          [&controller] { controller.StartClick(); },
                          [&controller] { controller.FormShow(); }},
                         parent)
{
    // The public names alias the widgets TSectorRangeDialog created.
    MethodRadioGroup = ranges_.group;
    EntireChip = ranges_.entireChip;
    SpecificSectors = ranges_.specificSectors;
    FromComboBox = ranges_.from;
    ToComboBox = ranges_.to;
    StartButton = action_;
    CloseButton = close_;
}

// ---- Upload ----

TUploadFlashForm::TUploadFlashForm(UploadController &controller, QWidget *parent)
    : TOperationDialog(controller, "Upload Flash to .s19 File", "UploadFlashForm", parent), c_(controller)
{
    auto *form = new QFormLayout;
    UploadToFileEdit = Edit(this, "UploadToFileEdit");
    ProgramBrowseButton = Button(this, "Browse", "ProgramBrowseButton");
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(UploadToFileEdit, 1);
    fileRow->addWidget(ProgramBrowseButton);
    form->addRow("Upload to File", fileRow);
    StartUploadAtEdit = Edit(this, "StartUploadAtEdit");
    EndUploadAtEdit = Edit(this, "EndUploadAtEdit");
    form->addRow("Start Upload at", StartUploadAtEdit);
    form->addRow("End Upload at", EndUploadAtEdit);
    layout_->addLayout(form);
    BindText(UploadToFileEdit, c_.fileText);
    BindText(StartUploadAtEdit, c_.startText);
    BindText(EndUploadAtEdit, c_.endText);
    UploadButton = Button(this, "Upload", "UploadButton");
    UploadCancelBtn = Button(this, "Close", "UploadCancelBtn");
    FinishLayout(UploadButton, UploadCancelBtn);
    Bind(Control::Browse, ProgramBrowseButton);

    // Take first so the controller's BrowseFolder sees the current fields; the proposed name is
    // put in that folder when it has one.
    connect(ProgramBrowseButton, &QPushButton::clicked, this, [this] {
        Take();
        const QString folder = QString::fromStdString(c_.BrowseFolder());
        const QString proposal = folder.isEmpty() ? QString(UploadController::kBrowseProposal)
                                                  : folder + "/" + UploadController::kBrowseProposal;
        QString name;
        // When the chooseFile hook is set, it replaces the save dialog; either way an empty name
        // means cancelled, and nothing is changed.
        if (chooseFile)
            name = chooseFile(this, proposal, kFilter, 0);
        else
            name = QFileDialog::getSaveFileName(this, "Upload Flash to .s19 File", proposal, kFilter);
        if (!name.isEmpty())
            c_.BrowseChosen(name.toStdString());
    });
    connect(UploadButton, &QPushButton::clicked, this, [this] {
        Take();
        // Take first so the click handler works on the texts just typed.
        c_.UploadButtonClick();
    });
}

void TUploadFlashForm::Take()
{
    // All three edits go back, unlike the file dialogs, which copy only some.
    c_.fileText = Text(UploadToFileEdit);
    c_.startText = Text(StartUploadAtEdit);
    c_.endText = Text(EndUploadAtEdit);
}

// ---- Fill ----

TFillDialogForm::TFillDialogForm(FillController &controller, QWidget *parent)
    : TOperationDialog(controller, "Fill Flash", "FillDialogForm", parent), c_(controller)
{
    auto *form = new QFormLayout;
    FillValueEdit = Edit(this, "FillValueEdit");
    FillSizeComboBox = new QComboBox(this);
    FillSizeComboBox->setObjectName("FillSizeComboBox");
    // The size list comes from the controller, so the texts it sets in sizeText match items in the
    // box.
    for (const char *item : FillController::kSizeItems)
        FillSizeComboBox->addItem(item);
    form->addRow("Fill Value", FillValueEdit);
    form->addRow("Fill Size (bits)", FillSizeComboBox);
    layout_->addLayout(form);
    auto *range = new QGroupBox("Range of Fill", this);
    range->setObjectName("RangeOfFill");
    auto *r = new QFormLayout(range);
    FillFromEdit = Edit(range, "FillFromEdit");
    FillToEdit = Edit(range, "FillToEdit");
    r->addRow("From", FillFromEdit);
    r->addRow("To", FillToEdit);
    layout_->addWidget(range);
    BindText(FillValueEdit, c_.valueText);
    BindText(FillFromEdit, c_.fromText);
    BindText(FillToEdit, c_.toText);
    FillButton = Button(this, "Fill", "FillButton");
    FillCancelButton = Button(this, "Close", "FillCancelButton");
    FinishLayout(FillButton, FillCancelButton);

    connect(FillButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.FillButtonClick();
    });
    // A size change goes to the controller at once, and InputChanged lets it react before any Fill
    // click.
    connect(FillSizeComboBox, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        c_.sizeText = text.toStdString();
        c_.InputChanged();
    });
    // Called once here so the box shows the controller's size from the start.
    RenderFields();
}

void TFillDialogForm::Take()
{
    c_.valueText = Text(FillValueEdit);
    c_.sizeText = FillSizeComboBox->currentText().toStdString();
    c_.fromText = Text(FillFromEdit);
    c_.toText = Text(FillToEdit);
}

void TFillDialogForm::RenderFields()
{
    // Text that is not among the items gives -1 and leaves the box as it is. The index is set only
    // when it differs, since each change fires currentTextChanged and so InputChanged.
    const int index = FillSizeComboBox->findText(QString::fromStdString(c_.sizeText));
    if (index >= 0 && index != FillSizeComboBox->currentIndex())
        FillSizeComboBox->setCurrentIndex(index);
}

void TFillDialogForm::showEvent(QShowEvent *event)
{
    // Base show first, then the controller's FormShow, without a wait cursor since no file is
    // scanned.
    TOperationDialog::showEvent(event);
    c_.FormShow();
}

// ---- Buttons ----

namespace {

void RunSectorCheck(QWidget *parent, OperationEnv &env, SequenceHost &host, SectorCheckController::Kind kind)
{
    // One controller type serves both checks; kind picks the dialog, and both use the verify
    // loader.
    SectorCheckController controller(env, kind);
    RunOperation(env, host, VerifyLoaderFile(env.cpuIni, env.setup), controller, [&] {
        if (kind == SectorCheckController::Kind::BlankCheck) {
            TBlankCheckDialogForm dialog(controller, parent);
            dialog.exec();
        } else {
            TChecksumDialogForm dialog(controller, parent);
            dialog.exec();
        }
    });
}

} // namespace

void RunBlankCheckOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    RunSectorCheck(parent, env, host, SectorCheckController::Kind::BlankCheck);
}

void RunChecksumOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    RunSectorCheck(parent, env, host, SectorCheckController::Kind::Checksum);
}

void RunUploadOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    // The controller's set-up is inside Guard because reading it can throw on a malformed entry;
    // the error is then shown and nothing runs.
    Guard(env, [&] {
        UploadController controller(env, UploadController::ForSetup(env));
        RunOperation(env, host, VerifyLoaderFile(env.cpuIni, env.setup), controller, [&] {
            TUploadFlashForm dialog(controller, parent);
            dialog.exec();
        });
    });
}

void RunFillOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    const LoaderFiles loaders = FindLoaderFiles(env.cpuIni, env.flashIni, env.setup);
    FillController controller(env);
    // Fill, like Erase, needs the program/erase loader.
    RunOperation(env, host, loaders.programErase, controller, [&] {
        TFillDialogForm dialog(controller, parent);
        dialog.exec();
    });
}

void RunTargetMemoryView(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    // The target is worked out before the chip is set up, so a bad entry stops the view before any
    // contact with the target.
    Guard(env, [&] {
        const ReadMemoryController::Target target = MemoryViewTarget(env);
        // When set-up fails, the function returns without the Disconnect below.
        if (!env.setupChip(VerifyLoaderFile(env.cpuIni, env.setup)))
            return;
        ReadMemoryController controller(env.comm, env.numbers, env.notifier, env.sleeper, target);
        {
            TReadMemoryDialog dialog(controller, parent);
            TOperationDialog::AddHelpKey(&dialog);
            // The timer runs only while the dialog is open; enableTimer may be unset, and then it
            // is skipped both times.
            if (host.enableTimer)
                host.enableTimer(true);
            dialog.exec();
            if (host.enableTimer)
                host.enableTimer(false);
        }
        env.comm.Disconnect();
    });
}
