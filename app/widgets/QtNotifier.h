#pragma once
#include "Notifier.h"

class QWidget;

// Message boxes of the windowed program (QMessageBox), modal to the given parent.
class QtNotifier : public Notifier {
public:
    explicit QtNotifier(QWidget *parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget *parent) { parent_ = parent; }
    void Message(const std::string &text) override;
    void Error(const std::string &text) override;
    void Information(const std::string &text) override;
    bool Confirm(const std::string &text) override;
    bool ConfirmAlert(const std::string &title, const std::string &text) override;

private:
    QWidget *parent_;
};
