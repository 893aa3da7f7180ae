#pragma once
// The Program Flash, Verify Flash and Erase dialogs, and the main-window
// buttons that open them.
#include "EraseController.h"
#include "OperationSession.h"
#include "ProgramController.h"
#include "TOperationDialog.h"
#include "TSectorRangeDialog.h"
#include "VerifyController.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QPushButton;

// Program and Verify: a program file with Browse, the load image range the
// file holds and where it goes. Leaving the file box or picking a file scans it.
template <class Controller>
class TImageFileDialog : public TOperationDialog {
protected:
    // Texts and object names of the file row and the start address row.
    struct Rows {
        const char *fileCaption, *fileEdit, *browseButton, *startCaption, *startEdit;
    };
    TImageFileDialog(Controller &controller, const QString &caption, const QString &name, const Rows &rows,
                     QWidget *parent);
    // Copies the fields to the controller.
    virtual void Take();
    void RenderFields() override;
    void showEvent(QShowEvent *event) override;
    // A program file dropped on the dialog is read as if chosen with Browse.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The recent program files under the file box (its button or Down arrow).
    void ShowRecentFiles();
    // After the action button: a run that started puts its file first in the list.
    void RememberIfStarted();
    void Choose(const QString &file);

    Controller &c_;
    QLineEdit *file_ = nullptr, *loadStart_ = nullptr, *loadEnd_ = nullptr, *startAt_ = nullptr;
    QLabel *note_ = nullptr;  // the controller's note on the file and where it goes
    QPushButton *browse_ = nullptr;
    QAction *recent_ = nullptr;
};

class TProgramDialogForm : public TImageFileDialog<ProgramController> {
    Q_OBJECT
public:
    TProgramDialogForm(ProgramController &controller, QWidget *parent = nullptr);
    QLabel *NoteLabel() const { return note_; }
    QLineEdit *ProgramFromFileEdit = nullptr, *LoadImageStartsAtEdit = nullptr, *LoadImageEndsAtEdit = nullptr,
              *StartProgrammingAtEdit = nullptr;
    QCheckBox *EraseBeforeProgramCheckBox = nullptr;
    QPushButton *ProgramBrowseButton = nullptr, *ProgramButton = nullptr, *ProgramCancelButton = nullptr;

protected:
    void Take() override;
    void RenderFields() override;
};

class TVerifyDialogForm : public TImageFileDialog<VerifyController> {
    Q_OBJECT
public:
    TVerifyDialogForm(VerifyController &controller, QWidget *parent = nullptr);
    QLabel *NoteLabel() const { return note_; }
    QLineEdit *VerifyFromFileEdit = nullptr, *LoadImageStartsAtEdit = nullptr, *LoadImageEndsAtEdit = nullptr,
              *StartVerifyingEdit = nullptr;
    QPushButton *VerifyBrowseButton = nullptr, *VerifyButton = nullptr, *VerifyCancelButton = nullptr;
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
