#pragma once
// "Host To Target Communications": a thin Qt dialog over CommSettingsModel.
#include "CommSettingsModel.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Notifier;

class THostToTargetComm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: fills the controls from the main window's values; `choices` are
    // the machine's serial devices and the GDB server profiles.
    THostToTargetComm(const CommSettings &current, bool newerOs, Notifier &notifier, QWidget *parent = nullptr,
                      CommChoices choices = {});

    CommSettingsModel &Model() { return model_; }

    QComboBox *CommMethodComboBox;
    QComboBox *CommPortComboBox;
    QLineEdit *IPAddressEdit;
    QLineEdit *IPPortEdit;
    QComboBox *BaudRateComboBox;
    QComboBox *cbDebugClockDivisor;
    QComboBox *ServerProfileComboBox;
    QLabel *ProbeLibraryText;
    QPushButton *CommOkButton;
    QPushButton *CancelBitButton;
    QLabel *CommPortLabel;
    QLabel *IPAddressLabel;
    QLabel *IPPortLabel;
    QLabel *BaudRateLabel;
    QLabel *ClockLabel;
    QLabel *ServerProfileLabel;

public slots:
    void CommMethodComboBoxChange(const QString &text);
    void CommPortComboBoxChange(int index);
    void CommOkButtonClick();
    void CancelBitButtonClick();

private:
    void ShowModel();
    void ReadControls();

    CommSettingsModel model_;
    Notifier &notifier_;
    bool updating_ = false;
};

// Communications1Click of the main window, up to the point where it acts on the
// result: shows the dialog modally and says what changed. The caller then applies
// it (ApplyCommunicationsChange) and writes the six settings.
CommunicationsChange RunCommunicationsDialog(QWidget *parent, const CommSettings &current, bool newerOs,
                                             Notifier &notifier, CommChoices choices = {});
