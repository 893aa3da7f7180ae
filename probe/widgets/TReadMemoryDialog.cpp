/*
 * Shows target memory as text lines in a dialog that holds no memory logic of its own; a
 * ReadMemoryController does all of it. Forward is the single path for every event: it copies the
 * address box into the controller's addressText, calls the controller's handler, and then Render
 * writes the controller's address, display choice and lines back into the widgets. rendering_
 * drops events raised while Render changes the widgets. An event filter on the child widgets
 * routes PageUp and PageDown to the controller, so paging works wherever the focus is.
 */
#include "TReadMemoryDialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

TReadMemoryDialog::TReadMemoryDialog(ReadMemoryController &controller, QWidget *parent)
    : QDialog(parent), controller_(controller)
{
    setObjectName("ReadMemoryDialog");
    setWindowTitle("Target Memory");

    StartingAddressEdit = new QLineEdit;
    StartingAddressEdit->setObjectName("StartingAddressEdit");
    auto *addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel("Starting Address :"));
    addressRow->addWidget(StartingAddressEdit, 1);

    DisplayAsRadioGroup = new QGroupBox("Display As :");
    DisplayAsRadioGroup->setObjectName("DisplayAsRadioGroup");
    auto *radios = new QHBoxLayout(DisplayAsRadioGroup);  // three columns
    displayAsGroup_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        DisplayAs[i] = new QRadioButton(ReadMemoryController::kDisplayAsItems[i]);
        radios->addWidget(DisplayAs[i]);
        displayAsGroup_->addButton(DisplayAs[i], i);
    }

    MemoryListbox = new QListWidget;
    MemoryListbox->setObjectName("MemoryListbox");
    QFont fixed("Courier New");
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    MemoryListbox->setFont(fixed);
    // Sized to fit 60 wide characters of the fixed font and 300 pixels of height.
    MemoryListbox->setMinimumSize(QFontMetrics(fixed).horizontalAdvance(QString(60, QChar('W'))), 300);

    auto makeButton = [](const char *caption, const char *name) {
        auto *b = new QPushButton(caption);
        b->setObjectName(name);
        b->setAutoDefault(false);  // Enter belongs to the address box
        return b;
    };
    PreviousButton = makeButton("Previous", "PreviousButton");
    UpdateDisplayButton = makeButton("Update Display", "UpdateDisplayButton");
    NextButton = makeButton("Next", "NextButton");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(PreviousButton);
    buttons->addWidget(UpdateDisplayButton);
    buttons->addWidget(NextButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(addressRow);
    layout->addWidget(DisplayAsRadioGroup);
    layout->addWidget(MemoryListbox, 1);
    layout->addLayout(buttons);

    connect(StartingAddressEdit, &QLineEdit::returnPressed, this, &TReadMemoryDialog::StartingAddressKeyPress);
    connect(displayAsGroup_, &QButtonGroup::idClicked, this, &TReadMemoryDialog::DisplayAsRadioGroupClick);
    connect(PreviousButton, &QPushButton::clicked, this, &TReadMemoryDialog::PreviousButtonClick);
    connect(UpdateDisplayButton, &QPushButton::clicked, this, &TReadMemoryDialog::UpdateDisplayButtonClick);
    connect(NextButton, &QPushButton::clicked, this, &TReadMemoryDialog::NextButtonClick);

    // PageUp/PageDown page from anywhere in the dialog.
    StartingAddressEdit->installEventFilter(this);
    // Covers only the children that exist at this point; a widget created later is not filtered.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

template <typename F>
void TReadMemoryDialog::Forward(F &&event)
{
    // Drops events caused by Render itself, for example the address box losing focus while it is
    // being rewritten.
    if (rendering_)
        return;
    // Copied first, so the controller acts on text that has been typed but not yet confirmed with
    // Enter.
    controller_.addressText = StartingAddressEdit->text().toStdString();
    event();
    Render();
}

void TReadMemoryDialog::Render()
{
    rendering_ = true;
    StartingAddressEdit->setText(QString::fromStdString(controller_.addressText));
    const int chosen = controller_.displayAs;
    // A displayAs value outside 0 to 2 leaves the radio buttons as they are.
    if (chosen >= 0 && chosen < 3)
        DisplayAs[chosen]->setChecked(true);
    MemoryListbox->clear();
    for (const std::string &line : controller_.lines)
        MemoryListbox->addItem(QString::fromStdString(line));
    rendering_ = false;
}

void TReadMemoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from minimized, are skipped, so FormShow runs only when
    // the program shows the dialog.
    if (!event->spontaneous())
        FormShow();
}

void TReadMemoryDialog::FormShow()
{
    Forward([this] { controller_.FormShow(); });
}

void TReadMemoryDialog::StartingAddressEditExit()
{
    Forward([this] { controller_.StartingAddressEditExit(); });
}

void TReadMemoryDialog::StartingAddressKeyPress()
{
    Forward([this] { controller_.StartingAddressEnter(); });
}

void TReadMemoryDialog::DisplayAsRadioGroupClick(int index)
{
    Forward([this, index] { controller_.DisplayAsRadioGroupClick(index); });
}

void TReadMemoryDialog::PreviousButtonClick()
{
    Forward([this] { controller_.PreviousButtonClick(); });
}

void TReadMemoryDialog::UpdateDisplayButtonClick()
{
    Forward([this] { controller_.UpdateDisplayButtonClick(); });
}

void TReadMemoryDialog::NextButtonClick()
{
    Forward([this] { controller_.NextButtonClick(); });
}

// Only PageUp and PageDown are handled; any other key returns false and keeps its normal handling.
// The result also stays false when Forward drops the event during a render.
bool TReadMemoryDialog::ProcessKeyDown(QKeyEvent *event)
{
    using Key = ReadMemoryController::Key;
    Key key = Key::Other;
    if (event->key() == Qt::Key_PageUp)
        key = Key::PageUp;
    else if (event->key() == Qt::Key_PageDown)
        key = Key::PageDown;
    if (key == Key::Other)
        return false;
    ReadMemoryController::Modifiers mods;
    mods.shift = event->modifiers() & Qt::ShiftModifier;
    mods.alt = event->modifiers() & Qt::AltModifier;
    mods.ctrl = event->modifiers() & Qt::ControlModifier;
    bool taken = false;
    Forward([&] { taken = controller_.ProcessKeyDown(key, mods); });
    return taken;
}

bool TReadMemoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && ProcessKeyDown(static_cast<QKeyEvent *>(event)))
        return true;
    // Losing focus counts as leaving the address box, which commits it through the controller;
    // Render's own text change is excluded by the rendering_ check.
    if (watched == StartingAddressEdit && event->type() == QEvent::FocusOut && !rendering_) {
        auto *focus = static_cast<QFocusEvent *>(event);
        // A message box of the refresh itself takes the focus: not a leave of the box.
        if (focus->reason() != Qt::PopupFocusReason && focus->reason() != Qt::ActiveWindowFocusReason)
            StartingAddressEditExit();
    }
    return QDialog::eventFilter(watched, event);
}

void TReadMemoryDialog::keyPressEvent(QKeyEvent *event)
{
    // Covers keys that reach the dialog itself and not a filtered child.
    if (ProcessKeyDown(event))
        return;
    QDialog::keyPressEvent(event);
}
