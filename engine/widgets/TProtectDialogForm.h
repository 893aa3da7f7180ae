#pragma once
// "Protect Flash Sector(s)": renders a ProtectController and forwards the
// user's actions to it.
#include "SectorProtection.h"

#include <QDialog>

class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QGroupBox;

class TProtectDialogForm : public QDialog {
    Q_OBJECT
public:
    TProtectDialogForm(ProtectController &controller, QWidget *parent = nullptr);

    QListWidget *ProtectedSectorsList = nullptr;
    QComboBox *ProtectFromSectorCombobox = nullptr, *ProtectToSectorCombobox = nullptr;
    QGroupBox *ProtectMethodRadioGroup = nullptr;
    QRadioButton *EntireChipRadio = nullptr, *SpecificSectorsRadio = nullptr;
    QPushButton *ProtectButton = nullptr, *CancelButton = nullptr;

    // Re-reads the controller into the controls.
    void Render();

protected:
    void reject() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Take();
    ProtectController &c_;
    bool rendering_ = false;
};
