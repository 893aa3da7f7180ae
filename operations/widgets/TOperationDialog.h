#pragma once
// Base of the operation dialogs: shows a controller's label, progress and
// control states, and forwards Close and the dialog closing to it. Nothing of
// an operation's logic lives here.
#include "OperationController.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMimeData;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class TOperationDialog : public QDialog {
    Q_OBJECT
public:
    TOperationDialog(OperationController &controller, const QString &caption, const QString &name,
                     QWidget *parent = nullptr);
    ~TOperationDialog() override;

    // Re-reads the controller's outputs.
    void Render();
    QLabel *InProgressLabel() const { return label_; }
    QProgressBar *InProgressGauge() const { return gauge_; }
    // Bytes, speed and time left under the bar; what the run did once it ended.
    QLabel *DetailLabel() const { return detail_; }

    // F1: shows the help page of the dialog (set by the window that owns the help).
    static std::function<void(QDialog *dialog)> showHelp;
    // Gives any dialog of the program that F1 (the operation dialogs have it).
    static void AddHelpKey(QDialog *dialog);
    // The local file a drag carries, "" unless it is exactly one local file.
    static QString DroppedFile(const QMimeData *mime);

    // Replaces the file dialog of Browse (tests); returns the chosen name or "".
    static std::function<QString(QWidget *parent, const QString &folder, const QString &filter, int filterIndex)>
        chooseFile;

protected:
    // Subclasses copy their own fields from the controller here.
    virtual void RenderFields() {}
    void Bind(Control c, QWidget *w) { bound_[std::size_t(c)] = w; }
    // Label, bar and the Action/Close row go below the subclass's own controls.
    void FinishLayout(QPushButton *action, QPushButton *close);
    QString BrowseFor(const std::string &current, const std::string &programFolder, const char *filter,
                      const std::string &defaultFileType);
    void done(int result) override;

    // A named edit; Tab passes by a read-only one.
    static QLineEdit *Edit(QWidget *parent, const char *name, bool readOnly = false);
    static QPushButton *Button(QWidget *parent, const QString &caption, const char *name);
    // Sets the text only when it differs, so an edit being typed in keeps its cursor.
    static void SetText(QLineEdit *e, const std::string &text);
    // Ties an edit to a controller field: every key typed goes to the field at
    // once (so the timer's renders, which run while the user types, show what
    // was typed), and a render writes the field into the edit only when the
    // controller itself changed it. Typing clears an earlier run's result.
    void BindText(QLineEdit *e, std::string &field);

    QVBoxLayout *layout_ = nullptr;

private:
    OperationController &controller_;
    QLabel *label_ = nullptr;
    QProgressBar *gauge_ = nullptr;
    QLabel *detail_ = nullptr;
    std::array<QWidget *, std::size_t(Control::Count)> bound_{};
    struct TextBinding {
        QLineEdit *edit;
        std::string *field;
        std::string shown;  // the field as last written into the edit or typed
    };
    std::vector<TextBinding> texts_;
    bool closing_ = false;
};

