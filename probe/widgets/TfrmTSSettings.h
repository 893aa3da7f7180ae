#pragma once
// "Target Specific Settings": a thin Qt dialog over TSSettingsModel.
#include "TSSettingsModel.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Notifier;

class TfrmTSSettings : public QDialog {
    Q_OBJECT
public:
    TfrmTSSettings(int probeKind, int cpuType, const ResetSettings &current, Notifier &notifier,
                   QWidget *parent = nullptr);

    TSSettingsModel &Model() { return model_; }

    QComboBox *cbResetSpeed;
    QLineEdit *edDelay;
    QLineEdit *edLenReset;
    QLineEdit *edLenSettle;
    QCheckBox *cbHardReset;
    QLineEdit *edScrub;
    QLabel *lbLenReset;
    QLabel *lbLenSettle;
    QLabel *lbScrub;
    QLabel *lbDelay;
    QLabel *lbSpeed;
    QPushButton *btnOK;
    QPushButton *btnCancel;

public slots:
    void btnOKClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();

    TSSettingsModel model_;
    Notifier &notifier_;
};

// mTSMnuClick of the main window: shows the dialog modally and, when it was
// accepted, takes its values over into `settings` by the take-over rules.
// Returns true when the dialog was accepted.
bool RunTargetSpecificDialog(QWidget *parent, int probeKind, int cpuType, ResetSettings &settings,
                             Notifier &notifier);
