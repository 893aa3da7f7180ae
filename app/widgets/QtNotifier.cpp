/*
 * Shows the Notifier's messages as modal Qt message boxes titled with the application name, each
 * blocking in exec() until it is closed. Both confirmations return true only when OK was pressed,
 * so closing the box any other way counts as Cancel.
 */
#include "QtNotifier.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QString Title() { return QApplication::applicationName(); }

void Show(QWidget *parent, QMessageBox::Icon icon, const std::string &text)
{
    QMessageBox box(icon, Title(), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

void QtNotifier::Message(const std::string &text) { Show(parent_, QMessageBox::NoIcon, text); }
void QtNotifier::Error(const std::string &text) { Show(parent_, QMessageBox::Critical, text); }
void QtNotifier::Information(const std::string &text) { Show(parent_, QMessageBox::Information, text); }

bool QtNotifier::Confirm(const std::string &text)
{
    QMessageBox box(QMessageBox::Warning, Title(), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent_);
    return box.exec() == QMessageBox::Ok;
}

bool QtNotifier::ConfirmAlert(const std::string &title, const std::string &text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent_);
    // Unlike Confirm, an alert makes Cancel both the Enter default and the Escape answer, so a
    // stray key press cannot approve it.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}
