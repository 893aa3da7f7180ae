/*
 * Builds the Program and Verify dialogs on one template over their controller, and the Erase
 * dialog on the sector-range dialog, and runs each from its main-window button. The template's
 * edits are bound to the controller's text fields. Take copies the file name and start address
 * back before any scan or click, and the controller's FormShow, ScanFile or FileChosen does the
 * reading under a wait cursor. Each Run function seeds a controller on the stack, hands it and a
 * loader file to RunOperation, and opens the modal dialog inside the callback it passes.
 */
#include "FlashOperationDialogs.h"

#include "Notifier.h"
#include "Settings.h"
#include "SetupModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

namespace {

std::string DefaultType(const OperationEnv &env)
{
    // Stored settings, when present, take precedence over the environment's own default file type.
    return env.settings ? env.settings->defaultFileType : env.defaultFileType;
}

// The hourglass while a file is scanned.
struct BusyCursor {
    // Construction and destruction pair the override, so the cursor is restored on every way out
    // of the scope.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// ---- Program and Verify ----

template <class Controller>
TImageFileDialog<Controller>::TImageFileDialog(Controller &controller, const QString &caption, const QString &name,
                                               const Rows &rows, QWidget *parent)
    : TOperationDialog(controller, caption, name, parent), c_(controller)
{
    auto *form = new QFormLayout;
    file_ = Edit(this, rows.fileEdit);
    browse_ = Button(this, "Browse", rows.browseButton);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(file_);
    fileRow->addWidget(browse_);
    form->addRow(rows.fileCaption, fileRow);
    // The two load-image edits take their rows' object names directly, while the file and start
    // rows come from Rows, so Program and Verify differ only in those.
    loadStart_ = Edit(this, "LoadImageStartsAtEdit", true);
    loadEnd_ = Edit(this, "LoadImageEndsAtEdit", true);
    startAt_ = Edit(this, rows.startEdit);
    form->addRow("Load Image Starts At", loadStart_);
    form->addRow("Load Image Ends At", loadEnd_);
    form->addRow(rows.startCaption, startAt_);
    note_ = new QLabel(this);
    note_->setObjectName("FileNoteLabel");
    note_->setWordWrap(true);
    note_->setVisible(false);
    form->addRow(note_);
    layout_->addLayout(form);
    BindText(file_, c_.fileName);
    BindText(loadStart_, c_.loadStartText);
    BindText(loadEnd_, c_.loadEndText);
    BindText(startAt_, c_.startAtText);

    // Take runs first so the scan sees the typed name; an emptied box is not scanned.
    this->connect(file_, &QLineEdit::editingFinished, this, [this] {
        Take();
        if (!c_.fileName.empty()) {
            BusyCursor busy;
            c_.ScanFile();
        }
    });
    // Take keeps typed edits before the modal file dialog opens; an empty result means the dialog
    // was cancelled, and nothing changes.
    this->connect(browse_, &QPushButton::clicked, this, [this] {
        Take();
        const QString name =
            this->BrowseFor(c_.fileName, c_.Env().programFolder, Controller::kFileFilter, DefaultType(c_.Env()));
        if (name.isEmpty())
            return;
        Choose(name);
    });

    // Files dropped anywhere on the dialog are its program file; the edits take
    // no drops of their own (a file would land in them as a URL's text).
    this->setAcceptDrops(true);
    // Runs after all four edits exist, so none of them keeps its own drop handling.
    for (QLineEdit *e : this->template findChildren<QLineEdit *>())
        e->setAcceptDrops(false);
    recent_ = file_->addAction(this->style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    recent_->setObjectName("RecentFilesAction");
    recent_->setToolTip("Recent program files (Down arrow)");
    this->connect(recent_, &QAction::triggered, this, [this] { ShowRecentFiles(); });
    // WidgetShortcut makes Down open the list only while the file box has focus.
    auto *down = new QShortcut(QKeySequence(Qt::Key_Down), file_, nullptr, nullptr, Qt::WidgetShortcut);
    this->connect(down, &QShortcut::activated, this, [this] { ShowRecentFiles(); });
}

template <class Controller>
void TImageFileDialog<Controller>::Choose(const QString &file)
{
    // No file is taken while a run is in progress; the same check guards the recent list and
    // drops.
    if (c_.Running() || file.isEmpty())
        return;
    BusyCursor busy;
    c_.FileChosen(file.toStdString());
}

// Called straight after the action button's handler, so Running() being true means that click
// started a run.
template <class Controller>
void TImageFileDialog<Controller>::RememberIfStarted()
{
    // A list of conveniences of the window: a failed write costs nothing.
    if (c_.Running() && c_.Env().settings)
        RememberProgramFile(*c_.Env().settings, c_.fileName);
}

template <class Controller>
void TImageFileDialog<Controller>::ShowRecentFiles()
{
    QMenu menu(this);
    menu.setObjectName("RecentFilesMenu");
    const std::vector<std::string> files =
        c_.Env().settings ? RecentProgramFiles(*c_.Env().settings) : std::vector<std::string>{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Object names count from 1, matching the list's visible order.
        QAction *a = menu.addAction(QString::fromStdString(files[i]));
        a->setObjectName(QString("RecentProgramFile%1").arg(i + 1));
    }
    if (files.empty())
        menu.addAction("No program files used yet")->setEnabled(false);
    // The menu opens just below the file box. The disabled placeholder is never chosen, and a
    // chosen entry's text is the path itself.
    if (QAction *chosen = menu.exec(file_->mapToGlobal(QPoint(0, file_->height()))); chosen && chosen->isEnabled())
        Choose(chosen->text());
}

template <class Controller>
void TImageFileDialog<Controller>::dragEnterEvent(QDragEnterEvent *event)
{
    // Refusing the drag here shows the no-drop cursor while a run is in progress or the data holds
    // no file.
    if (!c_.Running() && !DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

template <class Controller>
void TImageFileDialog<Controller>::dropEvent(QDropEvent *event)
{
    // Checked again on drop because a run may have started since the drag entered.
    const QString file = DroppedFile(event->mimeData());
    if (c_.Running() || file.isEmpty())
        return;
    event->acceptProposedAction();
    Choose(file);
}

template <class Controller>
void TImageFileDialog<Controller>::Take()
{
    // Only the file name and start address are copied; the load-image range is left to the
    // controller.
    c_.fileName = file_->text().toStdString();
    c_.startAtText = startAt_->text().toStdString();
}

template <class Controller>
void TImageFileDialog<Controller>::RenderFields()
{
    const QString note = QString::fromStdString(c_.Note());
    // Returning early when the text and visibility already match avoids a re-layout and resize on
    // every render.
    if (note == note_->text() && note_->isVisibleTo(this) == !note.isEmpty())
        return;
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    // A window grows by itself only to its layout's minimum size, which leaves out
    // the height a wrapped note needs at the window's width: grow it so the note
    // is read whole instead of being squeezed over the fields.
    this->layout()->activate();
    // heightForWidth at the current width includes the wrapped note, and the window only ever
    // grows here, never shrinks.
    const int needed = this->heightForWidth(this->width());
    if (needed > this->height())
        this->resize(this->width(), needed);
}

template <class Controller>
void TImageFileDialog<Controller>::showEvent(QShowEvent *event)
{
    // The base's show handling runs before the controller reads its file, with the wait cursor
    // held for the read.
    TOperationDialog::showEvent(event);
    BusyCursor busy;
    c_.FormShow();
}

// The template's members are defined in this file, so both dialogs that use it are instantiated
// here.
template class TImageFileDialog<ProgramController>;
template class TImageFileDialog<VerifyController>;

TProgramDialogForm::TProgramDialogForm(ProgramController &controller, QWidget *parent)
    : TImageFileDialog(controller, "Program Flash", "ProgramDialogForm",
                       {"Program From File", "ProgramFromFileEdit", "ProgramBrowseButton", "Start Programming At",
                        "StartProgrammingAtEdit"},
                       parent)
{
    // The public names point at the widgets the template built, so they can be reached under their
    // form names.
    ProgramFromFileEdit = file_;
    ProgramBrowseButton = browse_;
    LoadImageStartsAtEdit = loadStart_;
    LoadImageEndsAtEdit = loadEnd_;
    StartProgrammingAtEdit = startAt_;
    EraseBeforeProgramCheckBox = new QCheckBox("Erase Target Flash Sector(s) Before Programming ", this);
    EraseBeforeProgramCheckBox->setObjectName("EraseBeforeProgramCheckBox");
    layout_->addWidget(EraseBeforeProgramCheckBox);
    ProgramButton = Button(this, "Program", "ProgramButton");
    ProgramCancelButton = Button(this, "Close", "ProgramCancelButton");
    FinishLayout(ProgramButton, ProgramCancelButton);
    Bind(Control::Option, EraseBeforeProgramCheckBox);

    // Order matters: fields into the controller, then the click, then RememberIfStarted, which can
    // only see a run the click actually started.
    connect(ProgramButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.ProgramClick();
        RememberIfStarted();
    });
    // The controller follows the box at once, not only when Take runs.
    connect(EraseBeforeProgramCheckBox, &QCheckBox::toggled, this, [this](bool on) { c_.eraseBefore = on; });
}

void TProgramDialogForm::Take()
{
    TImageFileDialog::Take();
    // The erase choice travels with the other fields whenever the file is scanned or the run
    // starts.
    c_.eraseBefore = EraseBeforeProgramCheckBox->isChecked();
}

void TProgramDialogForm::RenderFields()
{
    TImageFileDialog::RenderFields();
    // Pushes the controller's erase choice back into the box after each render.
    EraseBeforeProgramCheckBox->setChecked(c_.eraseBefore);
}

TVerifyDialogForm::TVerifyDialogForm(VerifyController &controller, QWidget *parent)
    : TImageFileDialog(controller, "Verify Flash", "VerifyDialogForm",
                       {"Verify From File", "VerifyFromFileEdit", "VerifyBrowseButton", "Start Verifying At",
                        "StartVerifyingEdit"},
                       parent)
{
    VerifyFromFileEdit = file_;
    VerifyBrowseButton = browse_;
    LoadImageStartsAtEdit = loadStart_;
    LoadImageEndsAtEdit = loadEnd_;
    StartVerifyingEdit = startAt_;
    VerifyButton = Button(this, "Verify", "VerifyButton");
    VerifyCancelButton = Button(this, "Close", "VerifyCancelButton");
    FinishLayout(VerifyButton, VerifyCancelButton);

    // Same order as Program: fields, click, then the recent list only if a run started.
    connect(VerifyButton, &QPushButton::clicked, this, [this] {
        Take();
        c_.VerifyClick();
        RememberIfStarted();
    });
}

// ---- Erase ----

TEraseDialogForm::TEraseDialogForm(EraseController &controller, QWidget *parent)
    : TSectorRangeDialog(controller, "Erase", "EraseDialogForm",
                         {{"Erase Method", "Erase Entire Chip", "Erase Specific Sectors"},
                          {"EraseMethodRadioGroup", nullptr, nullptr, "EraseFromSectorComboBox", "EraseToSectorComboBox"},
                          false,
                          [&controller] { controller.EraseMethodClick(); },
                          "Erase",
                          "EraseButton",
                          "CancelButton",
                          [&controller] {
                              // The whole chip is the default choice, so Enter alone would wipe it: ask
                              // first, Cancel being the default answer. Sector erases go ahead.
                              if (!controller.specificSectors &&
                                  !controller.Env().notifier.ConfirmAlert(
                                      "Erase", "Erase the entire chip? Every sector of " +
                                                   controller.Flash().device + " loses its data."))
                                  return;
                              controller.EraseClick();
                          },
                          [&controller] { controller.FormShow(); }},
                         parent)
{
    // The public names alias the range widgets that TSectorRangeDialog created.
    EraseEntireChip = ranges_.entireChip;
    EraseSpecificSectors = ranges_.specificSectors;
    EraseFromSectorComboBox = ranges_.from;
    EraseToSectorComboBox = ranges_.to;
    EraseButton = action_;
    CancelButton = close_;
}

// ---- Buttons ----

void RunProgramOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    // The loaders are found once and used both for the controller and for the loader RunOperation
    // sets up.
    const LoaderFiles loaders = FindLoaderFiles(env.cpuIni, env.flashIni, env.setup);
    ProgramController controller(env, loaders);
    if (env.settings)
        controller.fileName = env.settings->lastFiles.program;
    // Texts kept from an earlier Program run replace the controller's "0" defaults only when they
    // are non-empty; the start address falls back to the set-up's flash start.
    if (!env.programTexts.loadStart.empty())
        controller.loadStartText = env.programTexts.loadStart;
    if (!env.programTexts.loadEnd.empty())
        controller.loadEndText = env.programTexts.loadEnd;
    controller.startAtText = env.programTexts.startAt.empty() ? env.setup.flashStartText : env.programTexts.startAt;
    RunOperation(
        env, host, loaders.Chosen(), controller,
        [&] {
            TProgramDialogForm dialog(controller, parent);
            dialog.exec();
        },
        [&] {
            // Runs through RunOperation's extra callback; a failure to store the last files is
            // shown as an error and does not affect the run.
            if (env.settings && !env.settings->WriteLastFiles())
                env.notifier.Error(env.settings->LastError());
        });
}

void RunVerifyOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    VerifyController controller(env);
    // A file just programmed is preferred over the last verified file.
    if (!env.programmed.file.empty())
        controller.fileName = env.programmed.file;  // offered once, right after it was programmed
    else if (env.settings)
        controller.fileName = env.settings->lastFiles.verify;
    RunOperation(env, host, VerifyLoaderFile(env.cpuIni, env.setup), controller, [&] {
        TVerifyDialogForm dialog(controller, parent);
        dialog.exec();
    });
    // Cleared after the dialog closes, so the programmed file is offered only to the first Verify
    // after it.
    env.programmed = {};
}

void RunEraseOperation(QWidget *parent, OperationEnv &env, SequenceHost &host)
{
    // Erase uses the program/erase loader, not the verify loader.
    const LoaderFiles loaders = FindLoaderFiles(env.cpuIni, env.flashIni, env.setup);
    EraseController controller(env);
    RunOperation(
        env, host, loaders.programErase, controller,
        [&] {
            TEraseDialogForm dialog(controller, parent);
            dialog.exec();
        },
        {}, true);
}
