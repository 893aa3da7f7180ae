// The window and every dialog it opens as a keyboard user meets them (Enter
// starts a dialog's own button, Escape closes, Tab goes in reading order), and
// a fresh start on the demo setup carried to a programmed and verified board
// with the keyboard alone and with the mouse alone, on the simulated board.
#include "AppContext.h"
#include "FlashOperationDialogs.h"
#include "SimControl.h"
#include "TBDMToFlashProgrammer.h"
#include "TTargetComm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include "DialogTestSupport.h"
#include "SimWindow.h"
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

// A first start on the demo board.
struct FirstStart : SimWindow {
    using SimWindow::SimWindow;
    // Starts the window as the program does and waits until it has the focus.
    bool Start()
    {
        if (window->FormCreate() != AppContext::StartupResult::Ready)
            return false;
        // The simulated chips without their real waits (the test's own control,
        // not something a user does).
        SimControl(*context->targetComm).set("TimeScale", "0");
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }
    QString Image() const { return folder.path + "/demo.s19"; }
};

void Keys(const QKeySequence &keys)
{
    for (int i = 0; i < keys.count(); ++i)
        Key(keys[i].key(), keys[i].keyboardModifiers());
}

// A widget as the tab chain lists it: its name, or the text of an unnamed button.
QString Describe(const QWidget *w)
{
    if (!w)
        return "(none)";
    if (!w->objectName().isEmpty())
        return w->objectName();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    return w->metaObject()->className();
}

// The widgets Tab visits from the focus, in order, until it comes back round.
QStringList TabChain()
{
    QStringList chain;
    QWidget *first = Focus();
    chain << Describe(first);
    for (int i = 0; i < 30; ++i) {
        Key(Qt::Key_Tab);
        if (Focus() == first)
            break;
        chain << Describe(Focus());
    }
    return chain;
}

// The order Tab takes through a dialog's controls, whatever is off at the
// moment (Tab passes by a control that is off; the order stays).
QStringList FocusOrder(QDialog *dialog)
{
    QStringList order;
    for (QWidget *w = dialog->nextInFocusChain(); w != dialog; w = w->nextInFocusChain()) {
        const bool inner = w->focusProxy() || qobject_cast<QComboBox *>(w->parentWidget());
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(dialog) && !inner)
            order << Describe(w);
    }
    return order;
}

// A window manager gives the focus back to the window when its dialog closes;
// the headless platform of the tests does not.
void Reactivate(QWidget &window)
{
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QPushButton *DefaultButton(QDialog *dialog)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->isDefault())
            return b;
    return nullptr;
}

template <typename T>
T *Child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qFatal("no %s", name);
    return w;
}

// Picks `file` in the open file dialog with a double click on its entry.
void PickWithMouse(QFileDialog *dialog, const QString &file)
{
    QAbstractItemView *view = nullptr;
    for (auto *v : dialog->findChildren<QAbstractItemView *>())
        if (v->isVisible() && (v->objectName() == "listView" || v->objectName() == "treeView"))
            view = v;
    QVERIFY(view);
    QModelIndex entry;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
                const QModelIndex i = view->model()->index(r, 0, view->rootIndex());
                if (i.data().toString() == file)
                    entry = i;
            }
            return entry.isValid();
        }(),
        10000);
    view->scrollTo(entry);
    const QPoint at = view->visualRect(entry).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

class KeyboardWalkTest : public QObject {
    Q_OBJECT
private slots:
    void dialogsTakeEnterEscapeAndTabInReadingOrder();
    void keyboardAloneProgramsAndVerifiesTheDemoBoard();
    void mouseAloneProgramsAndVerifiesTheDemoBoard();
};

void KeyboardWalkTest::dialogsTakeEnterEscapeAndTabInReadingOrder()
{
    FirstStart start("keyboard-dialogs");
    QVERIFY(start.Start());
    TBDMToFlashProgrammer &window = *start.window;

    // Each dialog as the window's access keys open it on a fresh start: its own
    // button is the one Enter presses, Tab walks the controls top to bottom and
    // left to right (what cannot be typed into or is off is passed by).
    struct Row {
        QKeySequence keys;
        const char *title;
        const char *defaultButton;  // "" when Enter belongs to a field
        QStringList chain;
    };
    const Row rows[] = {
        {QKeySequence(Qt::ALT | Qt::Key_P), "Program Flash", "ProgramButton",
         {"ProgramFromFileEdit", "ProgramBrowseButton", "StartProgrammingAtEdit", "EraseBeforeProgramCheckBox",
          "ProgramButton", "ProgramCancelButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_R), "Verify Flash", "VerifyButton",
         {"VerifyFromFileEdit", "VerifyBrowseButton", "StartVerifyingEdit", "VerifyButton", "VerifyCancelButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_E), "Erase", "EraseButton",
         {"Erase Entire Chip", "EraseFromSectorComboBox", "EraseToSectorComboBox", "EraseButton", "CancelButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_B), "Blank Check", "StartButton",
         {"EntireChip", "FromComboBox", "ToComboBox", "StartButton", "CloseButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_K), "Checksum Flash", "StartButton",
         {"EntireChip", "FromComboBox", "ToComboBox", "StartButton", "CloseButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_I), "Fill Flash", "FillButton",
         {"FillValueEdit", "FillSizeComboBox", "FillFromEdit", "FillToEdit", "FillButton", "FillCancelButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_U), "Upload Flash to .s19 File", "UploadButton",
         {"UploadToFileEdit", "ProgramBrowseButton", "StartUploadAtEdit", "EndUploadAtEdit", "UploadButton",
          "UploadCancelBtn"}},
        {QKeySequence(Qt::ALT | Qt::Key_O), "Protect Flash Sector(s)", "ProtectButton",
         {"ProtectedSectorsList", "ProtectFromSectorCombobox", "ProtectToSectorCombobox", "EntireChipRadio",
          "SpecificSectorsRadio", "ProtectButton", "CancelButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_D), "Read Flash ID Codes", "Close",
         {"ExpectedManufacturerEdit", "ReadManufacturerEdit", "ExpectedDeviceEdit", "ReadDeviceEdit", "Close"}},
        {QKeySequence(Qt::ALT | Qt::Key_T), "Target Memory", "",
         {"StartingAddressEdit", "8 bit", "16 bit", "32 bit", "MemoryListbox", "PreviousButton", "UpdateDisplayButton", "NextButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_C, QKeyCombination(Qt::Key_C)), "Host To Target Communications",
         "CommOkButton",
         {"CommMethodComboBox", "CommPortComboBox", "IPAddressEdit", "IPPortEdit", "BaudRateComboBox",
          "cbDebugClockDivisor", "ServerProfileComboBox", "CommOkButton", "CancelBitButton"}},
        {QKeySequence(Qt::ALT | Qt::Key_C, QKeyCombination(Qt::Key_T)), "Target Specific Settings", "btnOK",
         {"cbResetSpeed", "edDelay", "edLenReset", "edLenSettle", "cbHardReset", "edScrub", "btnOK", "btnCancel"}},
        {QKeySequence(Qt::ALT | Qt::Key_H, QKeyCombination(Qt::Key_A)), "About", "OK", {"OK"}},
    };
    for (const Row &row : rows) {
        QStringList chain;
        QString defaultName = "(none)", first;
        bool shown = false;
        WhenDialog(row.title, [&](QDialog *dialog) {
            shown = true;
            first = Describe(Focus());
            if (QPushButton *b = DefaultButton(dialog))
                defaultName = b->objectName().isEmpty() ? b->text() : b->objectName();
            chain = FocusOrder(dialog);
            Key(Qt::Key_Escape);
        });
        Reactivate(window);
        Keys(row.keys);
        // An access key presses its button as a click does, a moment later.
        QTRY_VERIFY2_WITH_TIMEOUT(shown && !QApplication::activeModalWidget(), row.title, 20000);  // Escape closed it
        QCOMPARE(defaultName, QString(*row.defaultButton ? row.defaultButton : "(none)"));
        QVERIFY2(chain == row.chain, qPrintable(QString(row.title) + ": " + chain.join(", ")));
        // The focus starts on the first control that is on.
        QVERIFY2(row.chain.contains(first), qPrintable(QString(row.title) + ": " + first));
    }
    // The codes the Flash ID dialog showed stay in the message log.
    QVERIFY2(window.MessageLog()->toPlainText().contains("Flash ID: 1 AMD"), qPrintable(window.MessageLog()->toPlainText()));
}

void KeyboardWalkTest::keyboardAloneProgramsAndVerifiesTheDemoBoard()
{
    FirstStart start("keyboard-walk");
    QVERIFY(start.Start());
    TBDMToFlashProgrammer &window = *start.window;
    QVERIFY(!window.findChild<QLineEdit *>("CpuTypeEdit")->text().isEmpty());
    // The window itself: from the tabs to the one field to type in, then the
    // operation buttons from top to bottom.
    QCOMPARE(Describe(Focus()), QString("qt_tabwidget_tabbar"));
    QCOMPARE(TabChain(), (QStringList{"qt_tabwidget_tabbar", "TargetRamEdit", "BlankCheckBtn", "EraseFlashBtn",
                                      "ProgramFlashBtn", "VerifyBtn", "ChecksumBtn", "ProtectBtn", "FillBtn",
                                      "UploadFlashBtn", "TargetMemoryBtn", "ResetTargetBtn", "FlashIDsBtn"}));

    // Program: type the file's name, Tab on (which reads the file) to the erase
    // box, Space ticks it, Enter programs; Escape closes once it is done.
    QString programmed;
    WhenDialog("Program Flash", [&](QDialog *d) {
        QCOMPARE(Describe(Focus()), QString("ProgramFromFileEdit"));
        Type(start.Image());
        Key(Qt::Key_Tab);
        QCOMPARE(Describe(Focus()), QString("ProgramBrowseButton"));
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(Describe(Focus()), QString("EraseBeforeProgramCheckBox"));
        Key(Qt::Key_Space);
        QVERIFY(Child<QCheckBox>(d, "EraseBeforeProgramCheckBox")->isChecked());
        Key(Qt::Key_Return);
        auto *label = static_cast<TOperationDialog *>(d)->InProgressLabel();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("Program/Verify Complete"), 60000);
        programmed = label->text();
        Key(Qt::Key_Escape);
    });
    Keys(QKeySequence(Qt::ALT | Qt::Key_P));
    QTRY_VERIFY_WITH_TIMEOUT(!programmed.isEmpty() && !QApplication::activeModalWidget(), 90000);

    // Verify: Enter in the file box reads the file and verifies at once.
    QString verified;
    WhenDialog("Verify Flash", [&](QDialog *d) {
        QCOMPARE(Describe(Focus()), QString("VerifyFromFileEdit"));
        Key(Qt::Key_A, Qt::ControlModifier);
        Type(start.Image());
        Key(Qt::Key_Return);
        auto *label = static_cast<TOperationDialog *>(d)->InProgressLabel();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("Flash Content Matches File"), 60000);
        verified = label->text();
        Key(Qt::Key_Escape);
    });
    Reactivate(window);
    Keys(QKeySequence(Qt::ALT | Qt::Key_R));
    QTRY_VERIFY_WITH_TIMEOUT(!verified.isEmpty() && !QApplication::activeModalWidget(), 90000);

    QVERIFY2(start.notifier.entries.empty(), start.notifier.Last().c_str());

    // Escape while an erase runs ends it and closes the dialog.
    SimControl(*start.context->targetComm).set("TimeScale", "1");
    bool running = false;
    WhenDialog("Erase", [&](QDialog *d) {
        Key(Qt::Key_Return);
        running = !Child<QPushButton>(d, "EraseButton")->isEnabled();
        Key(Qt::Key_Escape);
    });
    Reactivate(window);
    Keys(QKeySequence(Qt::ALT | Qt::Key_E));
    QTRY_VERIFY_WITH_TIMEOUT(running && !QApplication::activeModalWidget(), 30000);

    const QString log = window.MessageLog()->toPlainText();
    for (const char *line : {"Program: Program/Verify Complete", "Verify: Flash Content Matches File",
                             "Erase: Cancelled by the user"})
        QVERIFY2(log.contains(line), qPrintable(log));
}

void KeyboardWalkTest::mouseAloneProgramsAndVerifiesTheDemoBoard()
{
    FirstStart start("mouse-walk");
    QVERIFY(start.Start());
    TBDMToFlashProgrammer &window = *start.window;
    auto click = [](QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); };

    // Browse, pick the file in the file dialog, tick erase, Program, Close.
    for (const char *title : {"Program Flash", "Verify Flash"}) {
        const bool program = QString(title) == "Program Flash";
        const char *browse = program ? "ProgramBrowseButton" : "VerifyBrowseButton";
        const char *action = program ? "ProgramButton" : "VerifyButton";
        const QString done = program ? "Program/Verify Complete" : "Flash Content Matches File";
        QString result;
        WhenDialog(title, [&](QDialog *d) {
            WhenDialog("Open", [&](QDialog *files) {
                auto *fileDialog = qobject_cast<QFileDialog *>(files);
                QVERIFY(fileDialog);
                PickWithMouse(fileDialog, "demo.s19");
            });
            click(Child<QPushButton>(d, browse));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == d, 20000);
            QVERIFY(Child<QLineEdit>(d, program ? "ProgramFromFileEdit" : "VerifyFromFileEdit")->text().endsWith("demo.s19"));
            if (program)
                click(Child<QCheckBox>(d, "EraseBeforeProgramCheckBox"));
            click(Child<QPushButton>(d, action));
            auto *label = static_cast<TOperationDialog *>(d)->InProgressLabel();
            QTRY_COMPARE_WITH_TIMEOUT(label->text(), done, 60000);
            result = label->text();
            click(Child<QPushButton>(d, program ? "ProgramCancelButton" : "VerifyCancelButton"));
        });
        click(window.Button(program ? ProgramButton::Program : ProgramButton::Verify));
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty() && !QApplication::activeModalWidget(), 90000);
    }
    QVERIFY2(start.notifier.entries.empty(), start.notifier.Last().c_str());
    const QString log = window.MessageLog()->toPlainText();
    QVERIFY2(log.contains("Program: Program/Verify Complete") && log.contains("Verify: Flash Content Matches File"),
             qPrintable(log));
}

QTEST_MAIN(KeyboardWalkTest)
#include "KeyboardWalkTest.moc"
