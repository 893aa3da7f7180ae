#include "FlashOperationDialogs.h"

#include "Notifier.h"
#include "Settings.h"
#include "SetupModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

std::string DefaultType(const OperationEnv &env)
{
    return env.settings ? env.settings->defaultFileType : env.defaultFileType;
}

// The hourglass while a file is scanned.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// ---- Program ----

TProgramDialogForm::TProgramDialogForm(ProgramController &controller, QWidget *parent)
    : TOperationDialog(controller, "Program Flash", "ProgramDialogForm", parent), c_(controller)
{
    auto *form = new QFormLayout;
    ProgramFromFileEdit = Edit(this, "ProgramFromFileEdit");
    ProgramBrowseButton = Button(this, "Browse", "ProgramBrowseButton");
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(ProgramFromFileEdit);
    fileRow->addWidget(ProgramBrowseButton);
    form->addRow("Program From File", fileRow);
    LoadImageStartsAtEdit = Edit(this, "LoadImageStartsAtEdit", true);
    LoadImageEndsAtEdit = Edit(this, "LoadImageEndsAtEdit", true);
    StartProgrammingAtEdit = Edit(this, "StartProgrammingAtEdit");
    form->addRow("Load Image Starts At", LoadImageStartsAtEdit);
    form->addRow("Load Image Ends At", LoadImageEndsAtEdit);
    form->addRow("Start Programming At", StartProgrammingAtEdit);
    layout_->addLayout(form);
    EraseBeforeProgramCheckBox = new QCheckBox("Erase Target Flash Sector(s) Before Programming ", this);
    EraseBeforeProgramCheckBox->setObjectName("EraseBeforeProgramCheckBox");
    layout_->addWidget(EraseBeforeProgramCheckBox);
    ProgramButton = Button(this, "Program", "ProgramButton");
    ProgramCancelButton = Button(this, "Close", "ProgramCancelButton");
    FinishLayout(ProgramButton, ProgramCancelButton);
    Bind(Control::Option, EraseBeforeProgramCheckBox);

    connect(ProgramFromFileEdit, &QLineEdit::editingFinished, this, [this] {
        Take();
        if (!c_.fileName.empty()) {
            BusyCursor busy;
            c_.ScanFile();
        }
    });
    connect(ProgramBrowseButton, &QPushButton::clicked, this, [this] {
        Take();
        const QString name = BrowseFor(c_.fileName, c_.Env().programFolder, ProgramController::kFileFilter,
                                       DefaultType(c_.Env()));
        if (name.isEmpty())
            return;
        BusyCursor busy;
        c_.FileChosen(name.toStdString());
    });
    connect(ProgramButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.ProgramClick();
    });
    connect(EraseBeforeProgramCheckBox, &QCheckBox::toggled, this, [this](bool on) { c_.eraseBefore = on; });
}

void TProgramDialogForm::Take()
{
    c_.fileName = ProgramFromFileEdit->text().toStdString();
    c_.startAtText = StartProgrammingAtEdit->text().toStdString();
    c_.eraseBefore = EraseBeforeProgramCheckBox->isChecked();
}

void TProgramDialogForm::RenderFields()
{
    SetText(ProgramFromFileEdit, c_.fileName);
    SetText(LoadImageStartsAtEdit, c_.loadStartText);
    SetText(LoadImageEndsAtEdit, c_.loadEndText);
    SetText(StartProgrammingAtEdit, c_.startAtText);
    EraseBeforeProgramCheckBox->setChecked(c_.eraseBefore);
}

void TProgramDialogForm::showEvent(QShowEvent *event)
{
    TOperationDialog::showEvent(event);
    BusyCursor busy;
    c_.FormShow();
}

// ---- Verify ----

TVerifyDialogForm::TVerifyDialogForm(VerifyController &controller, QWidget *parent)
    : TOperationDialog(controller, "Verify Flash", "VerifyDialogForm", parent), c_(controller)
{
    auto *form = new QFormLayout;
    VerifyFromFileEdit = Edit(this, "VerifyFromFileEdit");
    VerifyBrowseButton = Button(this, "Browse", "VerifyBrowseButton");
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(VerifyFromFileEdit);
    fileRow->addWidget(VerifyBrowseButton);
    form->addRow("Verify From File", fileRow);
    LoadImageStartsAtEdit = Edit(this, "LoadImageStartsAtEdit", true);
    LoadImageEndsAtEdit = Edit(this, "LoadImageEndsAtEdit", true);
    StartVerifyingEdit = Edit(this, "StartVerifyingEdit");
    form->addRow("Load Image Starts At", LoadImageStartsAtEdit);
    form->addRow("Load Image Ends At", LoadImageEndsAtEdit);
    form->addRow("Start Verifying At", StartVerifyingEdit);
    layout_->addLayout(form);
    VerifyButton = Button(this, "Verify", "VerifyButton");
    VerifyCancelButton = Button(this, "Close", "VerifyCancelButton");
    FinishLayout(VerifyButton, VerifyCancelButton);

    connect(VerifyFromFileEdit, &QLineEdit::editingFinished, this, [this] {
        Take();
        if (!c_.fileName.empty()) {
            BusyCursor busy;
            c_.ScanFile();
        }
    });
    connect(VerifyBrowseButton, &QPushButton::clicked, this, [this] {
        Take();
        const QString name =
            BrowseFor(c_.fileName, c_.Env().programFolder, VerifyController::kFileFilter, DefaultType(c_.Env()));
        if (name.isEmpty())
            return;
        BusyCursor busy;
        c_.FileChosen(name.toStdString());
    });
    connect(VerifyButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.VerifyClick();
    });
}

void TVerifyDialogForm::Take()
{
    c_.fileName = VerifyFromFileEdit->text().toStdString();
    c_.startAtText = StartVerifyingEdit->text().toStdString();
}

void TVerifyDialogForm::RenderFields()
{
    SetText(VerifyFromFileEdit, c_.fileName);
    SetText(LoadImageStartsAtEdit, c_.loadStartText);
    SetText(LoadImageEndsAtEdit, c_.loadEndText);
    SetText(StartVerifyingEdit, c_.startAtText);
}

void TVerifyDialogForm::showEvent(QShowEvent *event)
{
    TOperationDialog::showEvent(event);
    BusyCursor busy;
    c_.FormShow();
}

// ---- Erase ----

TEraseDialogForm::TEraseDialogForm(EraseController &controller, QWidget *parent)
    : TSectorRangeDialog(controller, "Erase", "EraseDialogForm",
                         {{"Erase Method", "Erase Entire Chip", "Erase Specific Sectors"},
                          {"EraseMethodRadioGroup", nullptr, nullptr, "EraseFromSectorComboBox", "EraseToSectorComboBox"},
                          false,
                          {controller.specificSectors, controller.range, [&controller] { controller.EraseMethodClick(); },
                           [&controller] { controller.FromEnter(); }, [&controller] { controller.ToEnter(); }},
                          "Erase",
                          "EraseButton",
                          "CancelButton",
                          [&controller] { controller.EraseClick(); },
                          [&controller] { controller.FormShow(); }},
                         parent)
{
    EraseEntireChip = ranges_.entireChip;
    EraseSpecificSectors = ranges_.specificSectors;
    EraseFromSectorComboBox = ranges_.from;
    EraseToSectorComboBox = ranges_.to;
    EraseButton = action_;
    CancelButton = close_;
}

// ---- Buttons ----

void RunProgramOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    const LoaderFiles loaders = FindLoaderFiles(env.cpuIni, env.flashIni, env.setup);
    ProgramController controller(env, loaders);
    if (env.settings)
        controller.fileName = env.settings->lastFiles.program;
    if (!env.programTexts.loadStart.empty())
        controller.loadStartText = env.programTexts.loadStart;
    if (!env.programTexts.loadEnd.empty())
        controller.loadEndText = env.programTexts.loadEnd;
    controller.startAtText = env.programTexts.startAt.empty() ? env.setup.flashStartText : env.programTexts.startAt;
    RunOperation(
        env, host, loaders.Chosen(), controller,
        [&] {
            TProgramDialogForm dialog(controller, parent);
            dialog.exec();
        },
        [&] {
            if (env.settings && !env.settings->WriteLastFiles())
                env.notifier.Error(env.settings->LastError());
        });
}

void RunVerifyOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    VerifyController controller(env);
    if (env.settings)
        controller.fileName = env.settings->lastFiles.verify;
    RunOperation(env, host, VerifyLoaderFile(env.cpuIni, env.setup), controller, [&] {
        TVerifyDialogForm dialog(controller, parent);
        dialog.exec();
    });
}

void RunEraseOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    const LoaderFiles loaders = FindLoaderFiles(env.cpuIni, env.flashIni, env.setup);
    EraseController controller(env);
    RunOperation(
        env, host, loaders.programErase, controller,
        [&] {
            TEraseDialogForm dialog(controller, parent);
            dialog.exec();
        },
        {}, true);
}
