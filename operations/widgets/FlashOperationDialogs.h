#pragma once
// The Program Flash, Verify Flash and Erase dialogs, and the main-window
// buttons that open them.
#include "EraseController.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "TOperationDialog.h"
#include "TSectorRangeDialog.h"
#include "VerifyController.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QPushButton;

class TProgramDialogForm : public TOperationDialog {
    Q_OBJECT
public:
    TProgramDialogForm(ProgramController &controller, QWidget *parent = nullptr);
    QLineEdit *ProgramFromFileEdit = nullptr, *LoadImageStartsAtEdit = nullptr, *LoadImageEndsAtEdit = nullptr,
              *StartProgrammingAtEdit = nullptr;
    QCheckBox *EraseBeforeProgramCheckBox = nullptr;
    QPushButton *ProgramBrowseButton = nullptr, *ProgramButton = nullptr, *ProgramCancelButton = nullptr;

protected:
    void RenderFields() override;
    void showEvent(QShowEvent *event) override;

private:
    void Take();
    ProgramController &c_;
};

class TVerifyDialogForm : public TOperationDialog {
    Q_OBJECT
public:
    TVerifyDialogForm(VerifyController &controller, QWidget *parent = nullptr);
    QLineEdit *VerifyFromFileEdit = nullptr, *LoadImageStartsAtEdit = nullptr, *LoadImageEndsAtEdit = nullptr,
              *StartVerifyingEdit = nullptr;
    QPushButton *VerifyBrowseButton = nullptr, *VerifyButton = nullptr, *VerifyCancelButton = nullptr;

protected:
    void RenderFields() override;
    void showEvent(QShowEvent *event) override;

private:
    void Take();
    VerifyController &c_;
};

class TEraseDialogForm : public TSectorRangeDialog {
    Q_OBJECT
public:
    TEraseDialogForm(EraseController &controller, QWidget *parent = nullptr);
    QRadioButton *EraseEntireChip = nullptr, *EraseSpecificSectors = nullptr;
    QComboBox *EraseFromSectorComboBox = nullptr, *EraseToSectorComboBox = nullptr;
    QPushButton *EraseButton = nullptr, *CancelButton = nullptr;
};

// The main window's Program, Verify and Erase buttons: target set-up, the
// modal dialog fed by the sequence timer, then stop and disconnect.
void RunProgramOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunVerifyOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
void RunEraseOperation(QWidget *parent, OperationEnv &env, SequenceHost &host);
