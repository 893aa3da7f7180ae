#pragma once
// The Scan Chain page ("Target Scan Chain Configuration"): the chain from SDI at
// the top to SDO at the bottom, the check-marked device used to program the
// flash, the device properties and the Add/Insert/Remove/Modify buttons.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class SetupController;

class TScanChainPage : public QWidget {
    Q_OBJECT
public:
    explicit TScanChainPage(SetupController &controller, QWidget *parent = nullptr);
    void Refresh();

    QListWidget *DeviceList() const { return list_; }
    QComboBox *ManufacturerBox() const { return manufacturer_; }
    QComboBox *ChipBox() const { return chip_; }
    QLineEdit *IrLengthEdit() const { return irLength_; }
    QLineEdit *BypassLengthEdit() const { return bypassLength_; }
    QCheckBox *UseToProgramBox() const { return useToProgram_; }
    QPushButton *AddButton() const { return add_; }
    QPushButton *InsertButton() const { return insert_; }
    QPushButton *RemoveButton() const { return remove_; }
    QPushButton *ModifyButton() const { return modify_; }

signals:
    void setupChanged();

private:
    void StoreBox();
    void Run(void (SetupController::*handler)());

    SetupController &controller_;
    QListWidget *list_ = nullptr;
    QComboBox *manufacturer_ = nullptr;
    QComboBox *chip_ = nullptr;
    QLabel *chipLabel_ = nullptr, *irLabel_ = nullptr, *bypassLabel_ = nullptr, *programLabel_ = nullptr;
    QLineEdit *irLength_ = nullptr;
    QLineEdit *bypassLength_ = nullptr;
    QCheckBox *useToProgram_ = nullptr;
    QPushButton *add_ = nullptr, *insert_ = nullptr, *remove_ = nullptr, *modify_ = nullptr;
    bool refreshing_ = false;
};
