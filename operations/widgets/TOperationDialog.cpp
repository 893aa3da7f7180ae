/*
 * Provides the shared frame of the operation dialogs. The constructor makes the label, bar and
 * detail label and routes the controller's changed callback to Render. Subclasses add their own
 * controls to layout_ and then call FinishLayout, which appends the shared widgets and the
 * Action/Close row. Render pulls the texts, the percent and each bound control's enabled state
 * from the controller, refreshes bound edits, then calls the subclass's RenderFields. Closing goes
 * through done, which cancels a running operation and calls FormClose once.
 */
#include "TOperationDialog.h"

#include "ProgramFile.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

std::function<QString(QWidget *, const QString &, const QString &, int)> TOperationDialog::chooseFile;
std::function<void(QDialog *)> TOperationDialog::showHelp;

TOperationDialog::TOperationDialog(OperationController &controller, const QString &caption, const QString &name,
                                   QWidget *parent)
    : QDialog(parent), controller_(controller)
{
    setWindowTitle(caption);
    setObjectName(name);
    layout_ = new QVBoxLayout(this);
    label_ = new QLabel(this);
    gauge_ = new QProgressBar(this);
    gauge_->setRange(0, 100);
    detail_ = new QLabel(this);
    detail_->setObjectName("ProgressDetailLabel");
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controller_.changed = [this] { Render(); };
    AddHelpKey(this);
}

void TOperationDialog::AddHelpKey(QDialog *dialog)
{
    auto *help = new QShortcut(QKeySequence::HelpContents, dialog);
    help->setObjectName("HelpShortcut");
    connect(help, &QShortcut::activated, dialog, [dialog] {
        if (showHelp)
            showHelp(dialog);
    });
}

QString TOperationDialog::DroppedFile(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().front().isLocalFile())
        return {};
    return mime->urls().front().toLocalFile();
}

// Clearing the callback keeps a later change notice from the controller from calling Render on a
// destroyed dialog.
TOperationDialog::~TOperationDialog() { controller_.changed = nullptr; }

QLineEdit *TOperationDialog::Edit(QWidget *parent, const char *name, bool readOnly)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    if (readOnly)
        e->setFocusPolicy(Qt::ClickFocus);  // Tab passes by what cannot be typed into
    return e;
}

QPushButton *TOperationDialog::Button(QWidget *parent, const QString &caption, const char *name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

void TOperationDialog::SetText(QLineEdit *e, const std::string &text)
{
    const QString t = QString::fromStdString(text);
    if (e->text() != t)
        e->setText(t);
}

void TOperationDialog::BindText(QLineEdit *e, std::string &field)
{
    // The lambda finds its binding by index i rather than by pointer, because push_back may move
    // the vector's elements. shown starts equal to the field, so the first Render writes nothing
    // back.
    texts_.push_back({e, &field, field});
    e->setText(QString::fromStdString(field));
    const std::size_t i = texts_.size() - 1;
    connect(e, &QLineEdit::textEdited, this, [this, i](const QString &text) {
        TextBinding &b = texts_[i];
        *b.field = text.toStdString();
        // Recording the typed text as shown stops the next Render from writing it back into the
        // edit and moving the cursor.
        b.shown = *b.field;
        controller_.InputChanged();
    });
}

void TOperationDialog::FinishLayout(QPushButton *action, QPushButton *close)
{
    label_->setMinimumWidth(420);
    layout_->addWidget(label_);
    layout_->addWidget(gauge_);
    // FinishLayout must be called after the subclass's controls are added, since it appends below
    // whatever layout_ already holds.
    layout_->addWidget(detail_);  // kept in place when empty: the dialog does not jump
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(action);
    row->addWidget(close);
    layout_->addLayout(row);
    Bind(Control::Action, action);
    Bind(Control::Close, close);
    // Enter starts the operation (Escape closes, as for any dialog); a focused
    // button takes Enter itself, so Enter on Close closes.
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(true);
    action->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] {
        controller_.Cancel();
        reject();
    });
}

void TOperationDialog::Render()
{
    label_->setText(QString::fromStdString(controller_.Label()));
    gauge_->setValue(controller_.Percent());
    const QString detail = QString::fromStdString(controller_.Detail());
    if (detail_->text() != detail)
        detail_->setText(detail);
    // bound_ is indexed by Control value; a slot never passed to Bind stays null and is skipped.
    for (std::size_t i = 0; i < bound_.size(); ++i)
        if (bound_[i])
            bound_[i]->setEnabled(controller_.Enabled(Control(i)));
    // Only fields the controller changed since they were last shown or typed are written, so
    // typing in progress is left alone.
    for (TextBinding &b : texts_)
        if (*b.field != b.shown) {
            b.shown = *b.field;
            SetText(b.edit, b.shown);
        }
    RenderFields();
}

QString TOperationDialog::BrowseFor(const std::string &current, const std::string &programFolder, const char *filter,
                                    const std::string &defaultFileType)
{
    const QString folder = QString::fromStdString(BrowseFolder(current, programFolder));
    const QString filters = QString::fromLatin1(filter);
    const int index = DefaultFilterIndex(defaultFileType);
    // The hook takes over completely; the filter index is handed to it unchanged.
    if (chooseFile)
        return chooseFile(this, folder, filters, index);
    const QStringList list = filters.split(";;");
    // Example: with index 1 and filters "A (*.a);;B (*.b)", the second filter starts selected. An
    // index past the list leaves none selected.
    QString selected = index < list.size() ? list[index] : QString();
    return QFileDialog::getOpenFileName(this, "Open", folder, filters, &selected);
}

void TOperationDialog::done(int result)
{
    // closing_ makes the cancel and FormClose run only once, even when done is reached again.
    if (!closing_) {
        closing_ = true;
        // Closing the window any way (Escape, the title bar) ends a running operation.
        if (controller_.Running())
            controller_.Cancel();
        controller_.FormClose();
    }
    QDialog::done(result);
}

