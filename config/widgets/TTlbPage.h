#pragma once
// The "TLB Entries" page: the valid entries read from the target (upper grid)
// and the entries that target set-up writes before every operation (lower grid).
#include <QWidget>

#include <functional>

class QPushButton;
class QTableWidget;
class SetupController;

class TTlbPage : public QWidget {
    Q_OBJECT
public:
    explicit TTlbPage(SetupController &controller, QWidget *parent = nullptr);
    void Refresh();

    // "Get Current TLB Entries": reads the target (set by whoever owns the probe
    // link, normally btnUpdateTLBClick of config_target). Empty: the button does nothing.
    std::function<void()> readTarget;

    QTableWidget *CurrentGrid() const { return current_; }
    QTableWidget *SetGrid() const { return toSet_; }
    QPushButton *UpdateButton() const { return update_; }
    QPushButton *AddButton() const { return add_; }

signals:
    void setupChanged();

private:
    SetupController &controller_;
    QTableWidget *current_ = nullptr;
    QTableWidget *toSet_ = nullptr;
    QPushButton *update_ = nullptr;
    QPushButton *add_ = nullptr;
};
