#pragma once
// "Target Memory": a thin Qt dialog over ReadMemoryController. It copies the
// address box and the unit choice into the controller, forwards the events and
// shows the lines the controller produced.
#include "ReadMemoryController.h"

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TReadMemoryDialog : public QDialog {
    Q_OBJECT
public:
    TReadMemoryDialog(ReadMemoryController &controller, QWidget *parent = nullptr);

    ReadMemoryController &Controller() { return controller_; }

    QLineEdit *StartingAddressEdit;
    QGroupBox *DisplayAsRadioGroup;
    QRadioButton *DisplayAs[3];
    QListWidget *MemoryListbox;
    QPushButton *PreviousButton;
    QPushButton *UpdateDisplayButton;
    QPushButton *NextButton;

public slots:
    void StartingAddressEditExit();
    void StartingAddressKeyPress();  // Enter
    void DisplayAsRadioGroupClick(int index);
    void PreviousButtonClick();
    void UpdateDisplayButtonClick();
    void NextButtonClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormShow();
    // Runs a controller event with the box's text, then shows the result.
    template <typename F>
    void Forward(F &&event);
    void Render();
    bool ProcessKeyDown(QKeyEvent *event);

    ReadMemoryController &controller_;
    QButtonGroup *displayAsGroup_ = nullptr;
    bool rendering_ = false;
};
