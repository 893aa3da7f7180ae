#pragma once
// The CPU page: CPU tree, SIM register grid, write/read memory grid, endian
// selector and "Multiple Targets On Scan Chain". Thin: every decision is the
// SetupController's; the page copies between its controls and the setup model.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SetupController;

class TCpuPage : public QWidget {
    Q_OBJECT
public:
    explicit TCpuPage(SetupController &controller, QWidget *parent = nullptr);

    // Selects the tree node named by the model's CPU tree selection.
    void Refresh();

    QTreeWidget *CPUOutline() const { return tree_; }
    QTableWidget *CPURegistersGrid() const { return simGrid_; }
    QTableWidget *WriteToMemoryGrid() const { return memoryGrid_; }
    QComboBox *CpuEndianComboBox() const { return endian_; }
    QCheckBox *MultiTargetBox() const { return multiTarget_; }
    QLabel *SimLabel() const { return simLabel_; }

signals:
    // The setup changed through this page (the Program tab may need a refresh).
    void setupChanged();

private:
    void CPUOutlineClick(QTreeWidgetItem *item);
    void SelectTreeNode();

    SetupController &controller_;
    QTreeWidget *tree_ = nullptr;
    QLabel *simLabel_ = nullptr;
    QTableWidget *simGrid_ = nullptr;
    QTableWidget *memoryGrid_ = nullptr;
    QComboBox *endian_ = nullptr;
    QCheckBox *multiTarget_ = nullptr;
};
