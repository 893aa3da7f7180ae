#pragma once
// The Flash page: flash tree, start address, chip width, chips per word,
// "Endian Changed" and the sector grid. Thin over the SetupController.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SetupController;

class TFlashPage : public QWidget {
    Q_OBJECT
public:
    explicit TFlashPage(SetupController &controller, QWidget *parent = nullptr);
    void Refresh();

    QTreeWidget *FlashOutline() const { return tree_; }
    QLineEdit *FlashStartsAtEdit() const { return startsAt_; }
    QComboBox *FlashWidthComboBox() const { return width_; }
    QComboBox *FlashChipsPerSectorComboBox() const { return chips_; }
    QCheckBox *EndianChangedBox() const { return endianChanged_; }
    QTableWidget *FlashSectorGrid() const { return sectors_; }

signals:
    void setupChanged();

private:
    void FlashOutlineClick(QTreeWidgetItem *item);

    SetupController &controller_;
    QTreeWidget *tree_ = nullptr;
    QLineEdit *startsAt_ = nullptr;
    QComboBox *width_ = nullptr;
    QComboBox *chips_ = nullptr;
    QCheckBox *endianChanged_ = nullptr;
    QTableWidget *sectors_ = nullptr;
};
