#pragma once
// The Blank Check, Checksum, Upload and Fill dialogs, and the main-window
// buttons that open them and the target memory view.
#include "FillController.h"
#include "OperationSession.h"
#include "SectorCheckController.h"
#include "TOperationDialog.h"
#include "TSectorRangeDialog.h"
#include "UploadController.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Blank Check and Checksum share one layout; the controller's kind gives the texts.
class TSectorCheckDialogForm : public TSectorRangeDialog {
    Q_OBJECT
public:
    TSectorCheckDialogForm(SectorCheckController &controller, const char *name, QWidget *parent = nullptr);
    QGroupBox *MethodRadioGroup = nullptr;
    QRadioButton *EntireChip = nullptr, *SpecificSectors = nullptr;
    QComboBox *FromComboBox = nullptr, *ToComboBox = nullptr;
    QPushButton *StartButton = nullptr, *CloseButton = nullptr;
};

class TBlankCheckDialogForm : public TSectorCheckDialogForm {
    Q_OBJECT
public:
    TBlankCheckDialogForm(SectorCheckController &controller, QWidget *parent = nullptr)
        : TSectorCheckDialogForm(controller, "BlankCheckDialogForm", parent)
    {
    }
};

class TChecksumDialogForm : public TSectorCheckDialogForm {
    Q_OBJECT
public:
    TChecksumDialogForm(SectorCheckController &controller, QWidget *parent = nullptr)
        : TSectorCheckDialogForm(controller, "ChecksumDialogForm", parent)
    {
    }
};

class TUploadFlashForm : public TOperationDialog {
    Q_OBJECT
public:
    TUploadFlashForm(UploadController &controller, QWidget *parent = nullptr);
    QLineEdit *UploadToFileEdit = nullptr, *StartUploadAtEdit = nullptr, *EndUploadAtEdit = nullptr;
    QPushButton *ProgramBrowseButton = nullptr, *UploadButton = nullptr, *UploadCancelBtn = nullptr;
    static constexpr const char *kFilter = ".s19 Files (*.s19)";

private:
    void Take();
    UploadController &c_;
};

class TFillDialogForm : public TOperationDialog {
    Q_OBJECT
public:
    TFillDialogForm(FillController &controller, QWidget *parent = nullptr);
    QLineEdit *FillValueEdit = nullptr, *FillFromEdit = nullptr, *FillToEdit = nullptr;
    QComboBox *FillSizeComboBox = nullptr;
    QPushButton *FillButton = nullptr, *FillCancelButton = nullptr;

protected:
    void RenderFields() override;
    void showEvent(QShowEvent *event) override;

private:
    void Take();
    FillController &c_;
};

// The main window's Blank Check, Checksum, Upload Flash, Fill and Target Memory
// buttons: target set-up, the modal dialog (fed by the sequence timer), then
// stop and disconnect.
void RunBlankCheckOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunChecksumOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunUploadOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunFillOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunTargetMemoryView(QWidget *parent, OperationEnv &env, SequenceHost &host);
