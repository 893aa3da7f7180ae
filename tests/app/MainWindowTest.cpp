// The real main window, started in a temporary program folder.
#include "AppContext.h"
#include "LoggingNotifier.h"
#include "TBDMToFlashProgrammer.h"
#include "THelpViewer.h"
#include "THostToTargetComm.h"
#include "TSSettingsModel.h"
#include "SimControl.h"
#include "Pictures.h"
#include "ConfigPages.h"
#include "TCpuPage.h"
#include "TFlashPage.h"
#include "TScanChainPage.h"
#include "TTlbPage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QDockWidget>
#include <QGroupBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QToolTip>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// A program folder with the fixture description files (or without them).
struct ProgramFolder {
    // Builds a new, empty folder under the test temporary directory. The name joins the process id
    // and a per-process counter, so two folders made in one run, or by two runs at once, get
    // different names. With withDescriptions the two fixture description files are copied in;
    // without it, the test writes its own or copies the built ones.
    explicit ProgramFolder(bool withDescriptions = true)
    {
        // Shared by every ProgramFolder in the process and incremented before use, so the first
        // folder ends in -1, the next in -2, and so on.
        static int counter = 0;
        path = QString(ROMWRITE_TEST_TMP) + "/main-window-" + QString::number(::getpid()) + "-" + QString::number(++counter);
        // A folder left by an earlier run with the same pid and counter is wiped, so none of its
        // settings or setups leak into this test. QFile::copy below refuses to overwrite an
        // existing file, so old copies would otherwise stay.
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        if (withDescriptions) {
            // The fixture cpu.ini and flash.ini take the names the program reads at start-up.
            // Later copies of the built files into the same folder would fail, because QFile::copy
            // does not overwrite; callers that copy those use withDescriptions false.
            QFile::copy(QString(ROMWRITE_SOURCE_DIR) + "/tests/app/fixtures/cpu.ini", path + "/cpu.ini");
            QFile::copy(QString(ROMWRITE_SOURCE_DIR) + "/tests/app/fixtures/flash.ini", path + "/flash.ini");
        }
    }
    // Each test's files vanish when its folder leaves scope. Tests declare the folder before the
    // Shell, so locals are destroyed in reverse order and the window goes before the files it may
    // still write.
    ~ProgramFolder() { QDir(path).removeRecursively(); }
    // Creates or truncates the named file and writes the bytes exactly as given, with no encoding
    // step. This lets tests write raw Latin-1 names and comment lines that must survive untouched.
    void Write(const QString &name, const QByteArray &text) const
    {
        QFile f(path + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    // Returns the whole file as bytes. A missing file cannot be opened, so readAll gives an empty
    // array and comparisons against expected text fail instead of crashing.
    QByteArray Read(const QString &name) const
    {
        QFile f(path + "/" + name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Absolute folder path with no trailing slash; every helper appends "/" and a name.
    QString path;
};

// The simulated probe library in `folder`, its board state in folder/state; false
// when the library is not built.
bool UseSimulatedProbe(const ProgramFolder &folder)
{
    // The library built beside the tests is copied into the program folder, so a program started
    // there can bind it. False when it is not built or the copy fails, and the caller then skips.
    // TREMLETS_STATE then sends the simulator's flash backing files to folder/state, and
    // TREMLETS_BOARD is cleared so a board named in the caller's environment does not apply.
    const QString simulated = QString(ROMWRITE_BIN_DIR) + "/libtremlets.so";
    if (!QFile::exists(simulated) || !QFile::copy(simulated, folder.path + "/libtremlets.so"))
        return false;
    ::setenv("TREMLETS_STATE", (folder.path + "/state").toLocal8Bit().constData(), 1);
    ::unsetenv("TREMLETS_BOARD");
    return true;
}

// Context and window together, as the program builds them.
struct Shell {
    // Members are built in declaration order: notifier, sleeper and os come before context, which
    // uses them, and context comes before window, which takes it by reference. Destruction runs
    // the other way, so the window goes first.
    explicit Shell(const QString &folder)
        : context(notifier, sleeper, os, folder.toStdString()), window(context)
    {
        // Tests that want the simulated probe set this back to nullptr before FormCreate, so the
        // link is then configured as the program does it.
        context.hooks.configureProbe = [] {};  // no probe library in these tests
        // Tests that replace the setup mean to; the question itself is tested on its own.
        window.askUnsavedChanges = [] { return TBDMToFlashProgrammer::UnsavedAnswer::Discard; };
    }
    // Records each message instead of showing a box; tests read entries, Texts() and Last() and
    // call Clear() between steps.
    RecordingNotifier notifier;
    // Counts the sleeps it is asked for instead of sleeping. The probe-wait test bounds that
    // count.
    CountingSleeper sleeper;
    // A fixed OS version handed to the context in place of the machine's own.
    FixedOsVersion os{6, 1};
    // Holds the program folder path as a std::string; settings, description files and setups are
    // read from and written to that folder.
    AppContext context;
    // The real main window. Each test calls FormCreate first and compares its StartupResult before
    // touching pages or buttons.
    TBDMToFlashProgrammer window;
};

// Finds the action by object name anywhere under the window. qFatal ends the whole test binary,
// not only the current test, so a renamed action stops the run at once.
QAction *Item(QWidget *window, const char *name)
{
    auto *a = window->findChild<QAction *>(name);
    if (!a)
        qFatal("no menu item %s", name);
    return a;
}

// Saves the window's operation buttons with `button`'s tooltip shown as a
// hover shows it (a tooltip is a window of its own: it is painted in where it
// stands).
bool SaveButtonsWithTip(QWidget &window, QPushButton *button, const char *name)
{
    // Shows the tip at the bottom middle of the button, in screen coordinates, where a hover at
    // that point would place it.
    QToolTip::showText(button->mapToGlobal(QPoint(button->width() / 2, button->height())), button->toolTip(), button);
    QWidget *tip = nullptr;
    // Polls up to 50 times, 20 ms apart (about one second), for a visible top-level widget of Qt's
    // tooltip label class, because the tip need not be visible at once.
    for (int i = 0; i < 50 && !tip; ++i) {
        QTest::qWait(20);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
    }
    // No tip in that time gives false, so the caller's QVERIFY fails instead of saving a picture
    // without the tip.
    if (!tip)
        return false;
    // window.grab() renders only the window, so the tip's own grab is painted into the shot at the
    // tip's position mapped into window coordinates.
    QPixmap shot = window.grab();
    const QRect tipArea(window.mapFromGlobal(tip->pos()), tip->size());
    QPainter(&shot).drawPixmap(tipArea.topLeft(), tip->grab());
    // The saved area is the union of the tip and every operation button, grown by 10 pixels on
    // each side and clipped to the shot. For example, a button spanning x 100..179, y 500..529 and
    // a tip spanning x 120..319, y 530..549 give x 90..329, y 490..559.
    QRect area = tipArea;
    for (QPushButton *b : window.findChild<QWidget *>("OperationButtons")->findChildren<QPushButton *>())
        area |= QRect(b->mapTo(&window, QPoint(0, 0)), b->size());
    // The tip is hidden before the picture is saved, so it does not stay up over later steps.
    QToolTip::hideText();
    return SavePicture(shot.copy(area.adjusted(-10, -10, 10, 10) & shot.rect()), name);
}

// Triggers a menu item that opens a modal dialog, closes the dialog with Cancel
// and returns its caption (saving its picture when named).
QString CancelDialogOf(QAction *item, const char *picture = nullptr)
{
    // Filled inside the timer callback while the dialog is open; it stays empty when no modal
    // dialog was found.
    QString title;
    // A zero-time single shot runs only once an event loop spins. The modal dialog started by
    // trigger() runs its own loop, so the callback finds the dialog as the active modal widget.
    QTimer::singleShot(0, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            // The caption is read before reject(), while the dialog still exists.
            title = dialog->windowTitle();
            // Recorded without returning: the dialog must close either way.
            if (picture)
                QTest::qVerify(SavePicture(dialog, picture), "SavePicture", picture, __FILE__, __LINE__);
            // reject() ends the dialog's loop, so trigger() returns to this function.
            dialog->reject();
        }
    });
    // Blocks until the dialog closes, so title is set by the time it is returned.
    item->trigger();
    return title;
}

// A program folder holding copies of the shipped description files and sample
// setup (the program folder of the build); empty when they are not built.
bool CopyShippedFiles(const ProgramFolder &folder)
{
    // Copies the description files and the demo setup from the build's binary folder and stops at
    // the first file that is missing. Because QFile::copy never overwrites, callers pass a folder
    // made with withDescriptions false.
    const QString bin = ROMWRITE_BIN_DIR;
    for (const char *name : {"cpu.ini", "flash.ini", "demo.crv"})
        if (!QFile::copy(bin + "/" + name, folder.path + "/" + name))
            return false;
    return true;
}

// Clicks the node vendor/chip of a page's tree as the user would.
void ClickNode(QTreeWidget *tree, const QString &vendor, const QString &chip)
{
    // findItems with MatchExactly and no recursive flag searches only top-level items, so vendor
    // must be a top-level node. The chip is then sought among the first matching vendor's direct
    // children.
    const auto vendors = tree->findItems(vendor, Qt::MatchExactly);
    // A failed QVERIFY2 returns only from this helper. The calling test records the failure and
    // goes on, and its later checks fail in turn.
    QVERIFY2(!vendors.isEmpty(), qPrintable(vendor));
    QTreeWidgetItem *item = nullptr;
    // If two children share the chip's text, the last one wins, because the loop overwrites item.
    for (int i = 0; i < vendors.front()->childCount(); ++i)
        if (vendors.front()->child(i)->text(0) == chip)
            item = vendors.front()->child(i);
    QVERIFY2(item, qPrintable(chip));
    // Setting the current item does not emit itemClicked, so the signal is emitted by hand. The
    // page's click handler then runs as it would for a mouse click.
    tree->setCurrentItem(item);
    emit tree->itemClicked(item, 0);
}

// Texts of one column from top to bottom. A cell with no item gives an empty string, so rows stay
// aligned when two lists are compared.
QStringList Column(const QTableWidget *grid, int column)
{
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r)
        out << (grid->item(r, column) ? grid->item(r, column)->text() : QString());
    return out;
}

// Gives "vendor:chip" for a child node, the bare text for a top-level node and an empty string
// when nothing is current, matching the strings the tests compare against.
QString Current(const QTreeWidget *tree)
{
    const QTreeWidgetItem *item = tree->currentItem();
    if (!item)
        return {};
    return (item->parent() ? item->parent()->text(0) + ":" : QString()) + item->text(0);
}

// Used to compare menus against the captions as the user reads them.
QStringList Captions(const QMenu *menu)
{
    QStringList out;
    // Access-key markers are not part of what the user reads; separators are not items.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text().remove('&');
    return out;
}

} // namespace

// Each private slot is one QtTest case, run in declaration order by QTEST_MAIN. Most cases build
// their own ProgramFolder and Shell, so no state passes from one case to the next except the
// environment variables the probe tests unset.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void tabsButtonsAndMenusAfterStartUp();
    void missingFlashIniEndsTheStartUp();
    void menuChoicesAreWrittenAtOnce();
    void buttonStatesFollowTheSetup();
    void communicationsAndTargetSpecificDialogs();
    void targetSpecificSpeedListFollowsTheCommunicationMethod();
    void onChipFlashDisablesFlashId();
    void scanChainEditorWorksFromTheWindow();
    void programTabShowsNamesAsTheTreesDo();
    void configurationFilesAreSavedAndOpened();
    void pagesSetUpTheProgramTabAndSurviveARestart();
    void leavingTheCpuPageIsChecked();
    void windowKeepsWorkingWhileTheProbeWaits();
    void aProbeThatDoesNotAnswerIsToldOnceAndTheWindowStaysResponsive();
    void helpViewerIsReusedAndSteps();
    void aboutBoxShowsNameAndVersion();
    void saveScreenshot();
    void unsavedChangesAskBeforeClosing();
    void messageLogAndConnectionStatus();
    void gdbServerChosenInTheCommunicationsDialog();
    void keyboardAndFirstStartHints();
    void gridsShowWholeValuesAfterALoad();
    void helpPicturesFitTheViewer();
};

// Start-up with only a settings file: checks the tabs and their page containers, the disabled
// operation buttons, the menus, the check marks taken from the settings and the tooltips.
void MainWindowTest::tabsButtonsAndMenusAfterStartUp()
{
    ProgramFolder folder;
    // DefaultFileType=.hex makes the hex item checked. With no HexPrefix key, the 0x style is
    // chosen.
    folder.Write("burnmate.ini", "[Burnmate]\nDefaultFileType=.hex\nCommPortId=193\n");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    // A clean start shows no message at all.
    QVERIFY(shell.notifier.entries.empty());
    QCOMPARE(shell.window.windowTitle(), QString("Corvane Flash Memory Programmer"));

    // The tab widget is reached through ProgramPage(), and its object name is checked against the
    // name the rest of the window uses.
    QTabWidget *page = shell.window.ProgramPage();
    QCOMPARE(page->objectName(), QString("ProgramPage"));
    QStringList tabs;
    QStringList sheets;
    for (int i = 0; i < page->count(); ++i) {
        tabs << page->tabText(i);
        sheets << page->widget(i)->objectName();
    }
    // Tab captions and sheet object names are compared in order, so the tab indices used by later
    // tests (1 CPU, 2 Flash, 3 Scan Chain, 4 TLB) rest on this order.
    QCOMPARE(tabs, (QStringList{"Program", "CPU", "Flash", "Scan Chain", "TLB Entries"}));
    QCOMPARE(sheets, (QStringList{"MainTabSheet", "CPUPage", "FlashEEPROMPage", "tsMultiTarget", "tsTLB"}));
    // The page sheets are the containers the configuration pages are built into.
    QCOMPARE(page->widget(1), shell.window.CpuPageContainer());
    QCOMPARE(page->widget(4), shell.window.TlbPageContainer());
    // After the start-up each sheet holds its page.
    QVERIFY(shell.window.Pages());
    QCOMPARE(shell.window.Pages()->CpuPage()->parentWidget(), shell.window.CpuPageContainer());
    QCOMPARE(shell.window.Pages()->FlashPage()->parentWidget(), shell.window.FlashPageContainer());
    QCOMPARE(shell.window.Pages()->ScanChainPage()->parentWidget(), shell.window.ScanChainPageContainer());
    QCOMPARE(shell.window.Pages()->TlbPage()->parentWidget(), shell.window.TlbPageContainer());
    QVERIFY(shell.window.CpuPageContainer()->layout());
    QVERIFY(bool(shell.window.Pages()->TlbPage()->readTarget));
    // Program, CPU and Flash tabs show at start. Scan Chain and TLB Entries stay hidden until the
    // setup asks for them, as buttonStatesFollowTheSetup and scanChainEditorWorksFromTheWindow
    // show.
    QVERIFY(page->isTabVisible(0) && page->isTabVisible(1) && page->isTabVisible(2));
    QVERIFY(!page->isTabVisible(3));
    QVERIFY(!page->isTabVisible(4));
    QCOMPARE(page->currentIndex(), 0);

    QStringList captions;
    // The comparison depends on findChildren listing the buttons in the order they were created.
    for (QPushButton *b : shell.window.findChild<QWidget *>("OperationButtons")->findChildren<QPushButton *>())
        captions << b->text().remove('&');  // access keys are not part of the caption
    QCOMPARE(captions, (QStringList{"Blank Check", "Erase", "Program", "Verify", "Checksum", "Protect", "Fill",
                                    "Upload Flash", "Target Memory", "Reset Target", "Flash ID"}));
    // No CPU or flash chosen yet: the operations are not available.
    for (QPushButton *b : shell.window.findChild<QWidget *>("OperationButtons")->findChildren<QPushButton *>())
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));

    // Menu-bar captions with their access-key markers removed.
    QStringList menus;
    for (QAction *a : shell.window.menuBar()->actions())
        menus << a->text().remove('&');
    QCOMPARE(menus, (QStringList{"File", "Configuration", "View", "Help"}));
    // The submenus are found by object name; Captions drops separators and access-key markers
    // before the comparison.
    QCOMPARE(Captions(shell.window.findChild<QMenu *>("File1")),
             (QStringList{"Open ...", "Save ...", "Save As...", "Recent Setups", "Exit"}));
    QCOMPARE(Captions(shell.window.findChild<QMenu *>("Configuration1")),
             (QStringList{"Communications", "Prefix Hex Numbers with", "Default Program File Type", "Target Specific"}));
    QCOMPARE(Captions(shell.window.findChild<QMenu *>("PrefixHexNumbers")), (QStringList{"a \"$\"", "0x"}));
    QCOMPARE(Captions(shell.window.findChild<QMenu *>("DefaultProgramFileType")), (QStringList{".s19", ".elf", ".hex"}));
    QCOMPARE(Captions(shell.window.findChild<QMenu *>("Help1")), (QStringList{"About ...", "Contents ..."}));

    // Check marks from the settings: ".hex", and "0x" when HexPrefix is not "dollar".
    QVERIFY(!Item(&shell.window, "s19")->isChecked());
    QVERIFY(!Item(&shell.window, "elf")->isChecked());
    // Only the hex item is checked, from DefaultFileType=.hex; the other two file types stay
    // unchecked, so the items behave as one exclusive choice.
    QVERIFY(Item(&shell.window, "hex")->isChecked());
    QVERIFY(!Item(&shell.window, "DollarHexPrefix")->isChecked());
    QVERIFY(Item(&shell.window, "N0x1")->isChecked());
    // The sequence timer defaults to 1500 ms and stays idle until an operation starts.
    // gdbServerChosenInTheCommunicationsDialog shows it switched to 2 ms for the server method.
    QCOMPARE(shell.window.SequenceTimer()->interval(), 1500);
    QVERIFY(!shell.window.SequenceTimer()->isActive());
    // Hints.
    QCOMPARE(shell.window.findChild<QLineEdit *>("TargetRamEdit")->toolTip(),
             QString("Address of 2K buffer on target used during programming (last digit must be a zero)"));
    // The Open and Save actions carry their own tooltips, shown on their toolbar buttons.
    QCOMPARE(Item(&shell.window, "OpenConfigFile")->toolTip(), QString("Open Existing Configuration File"));
    QCOMPARE(Item(&shell.window, "SaveConfigFile")->toolTip(), QString("Save Configuration File To Disk"));
}

// The folder has no fixtures, only a cpu.ini holding an empty vendor section, so the flash
// description is what is missing.
void MainWindowTest::missingFlashIniEndsTheStartUp()
{
    ProgramFolder folder(false);
    folder.Write("cpu.ini", "[Vendors]\n");
    Shell shell(folder.path);
    // Terminate, with exactly one message naming the full path of the missing file.
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Terminate);
    QCOMPARE(shell.notifier.Texts(),
             std::vector<std::string>{(folder.path + "/flash.ini").toStdString() + " does not exist. Application will be terminated."});
    // No catalogs, no pages; the File menu does nothing.
    QVERIFY(!shell.window.Pages());
    // With no pages, Save does nothing: the message count stays at the single start-up message.
    Item(&shell.window, "SaveConfigFile")->trigger();
    QCOMPARE(shell.notifier.entries.size(), std::size_t(1));
}

// Each menu choice rewrites burnmate.ini at once, keeping lines it does not own.
void MainWindowTest::menuChoicesAreWrittenAtOnce()
{
    ProgramFolder folder;
    // A comment line and one existing key; both must survive every later write byte for byte.
    folder.Write("burnmate.ini", "; user notes\n[Burnmate]\nCommMethod=USB\n");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    // A start alone writes nothing back: the file is unchanged, comment included.
    QCOMPARE(folder.Read("burnmate.ini"), QByteArray("; user notes\n[Burnmate]\nCommMethod=USB\n"));

    // Choosing elf checks it and unchecks s19, and the settings object changes with the file.
    Item(&shell.window, "elf")->trigger();
    QVERIFY(Item(&shell.window, "elf")->isChecked());
    QVERIFY(!Item(&shell.window, "s19")->isChecked());
    // The new key is appended at the end of the section, and the existing lines stay as they were.
    QCOMPARE(folder.Read("burnmate.ini"), QByteArray("; user notes\n[Burnmate]\nCommMethod=USB\nDefaultFileType=.elf\n"));
    QCOMPARE(shell.context.settings->defaultFileType, std::string(".elf"));

    // The prefix change re-displays the address boxes in the new style.
    auto *ram = shell.window.findChild<QLineEdit *>("TargetRamEdit");
    // Example: flashStartText 1048576 is 0x100000. After the prefix change it is shown as
    // $00100000, eight hex digits with leading zeros.
    auto *flashStart = shell.window.findChild<QLineEdit *>("FlashStartEdit");
    shell.context.setup.flashStartText = "1048576";
    // RefreshFromSetup pushes the setup text into the widgets before the box is edited.
    shell.window.RefreshFromSetup();
    // Typed straight into the box in decimal: 4096 is 0x1000, so it becomes $00001000 and later
    // 0x00001000.
    ram->setText("4096");
    shell.notifier.Clear();
    Item(&shell.window, "DollarHexPrefix")->trigger();
    QVERIFY(Item(&shell.window, "DollarHexPrefix")->isChecked());
    QVERIFY(!Item(&shell.window, "N0x1")->isChecked());
    QCOMPARE(ram->text(), QString("$00001000"));
    QCOMPARE(flashStart->text(), QString("$00100000"));
    // No message, because both decimal texts are valid integers.
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
    // HexPrefix=dollar goes after DefaultFileType, in the order the keys were first written.
    QVERIFY(folder.Read("burnmate.ini").endsWith("DefaultFileType=.elf\nHexPrefix=dollar\n"));
    // Switching back rewrites the address boxes in the 0x style, and the file still ends with the
    // HexPrefix line, now set to 0x.
    Item(&shell.window, "N0x1")->trigger();
    QCOMPARE(ram->text(), QString("0x00001000"));
    QVERIFY(folder.Read("burnmate.ini").endsWith("HexPrefix=0x\n"));

    // Leaving the target RAM box checks the work area's alignment.
    ram->setText("$1234");
    // The notifier is cleared so the check below sees only the alignment message.
    shell.notifier.Clear();
    // setText does not emit editingFinished; the signal is emitted by hand to run the check a user
    // leaving the box would run.
    emit ram->editingFinished();
    // $1234 is accepted as hex even in 0x mode, and its last digit is 4, not zero. The box and the
    // setup are both reset to 0x0000 in the current style.
    QCOMPARE(shell.notifier.Texts(), std::vector<std::string>{"Last Digit of Target RAM Starts at address MUST be a zero"});
    QCOMPARE(ram->text(), QString("0x0000"));
    QCOMPARE(shell.context.setup.targetRamStartText, std::string("0x0000"));

    // A "$" entry that is not a number shows the framework's error text.
    ram->setText("$10G0");
    // The notifier is cleared so the single error below is the only entry.
    shell.notifier.Clear();
    // The bad text is reported when the prefix change re-reads the box: G is not a hex digit, and
    // the message comes as the Error kind.
    Item(&shell.window, "DollarHexPrefix")->trigger();
    QCOMPARE(shell.notifier.Last(), std::string("'$10G0' is not a valid integer value"));
    QCOMPARE(shell.notifier.entries.back().kind, RecordingNotifier::Kind::Error);
}

// The enabled state of each button is worked out from the setup when the Program tab's rule runs,
// not when the setup fields change.
void MainWindowTest::buttonStatesFollowTheSetup()
{
    ProgramFolder folder;
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    int programs = 0;
    // The Program button's action is replaced by a counter, so a click is seen without running a
    // real operation.
    shell.window.actions.buttons[std::size_t(ProgramButton::Program)] = [&] { ++programs; };
    // The setup is written directly, behind the window's back; nothing on screen follows until the
    // tab change below.
    shell.context.setup.cpuTypeText = "MPC555";
    shell.context.setup.flashDeviceText = "Internal CMF";
    shell.context.setup.flashManufacturerName = "MotCMF";
    shell.context.setup.cpuTypeCode = 76;
    shell.window.ProgramPage()->setCurrentIndex(1);  // the tab change runs the rule
    // For this CPU and on-chip flash, Program is enabled while Fill and Verify are not.
    QVERIFY(shell.window.Button(ProgramButton::Program)->isEnabled());
    QVERIFY(!shell.window.Button(ProgramButton::Fill)->isEnabled());
    QVERIFY(!shell.window.Button(ProgramButton::Verify)->isEnabled());
    QVERIFY(!shell.window.Button(ProgramButton::Protect)->isEnabled());  // untouched by the tab change
    // A real mouse click reaches the counter exactly once.
    QTest::mouseClick(shell.window.Button(ProgramButton::Program), Qt::LeftButton);
    QCOMPARE(programs, 1);

    // The configuration box shows what the setup holds.
    shell.context.setup.miniIcacheVisible = true;
    // With miniIcacheVisible, the mini icache box is shown in place of the target RAM box, holding
    // the setup's text.
    shell.context.setup.miniIcacheText = "$FFFF0000";
    shell.context.setup.configCaption = "/boards/a.crv";
    shell.context.setup.windowTitle = "Corvane Flash Memory Programmer - /boards/a.crv";
    // RefreshFromSetup carries the caption and window title into the configuration box title and
    // the window title.
    shell.window.RefreshFromSetup();
    QVERIFY(!shell.window.findChild<QLineEdit *>("MiniIcacheEdit")->isHidden());
    QVERIFY(shell.window.findChild<QLineEdit *>("TargetRamEdit")->isHidden());
    QCOMPARE(shell.window.findChild<QLineEdit *>("MiniIcacheEdit")->text(), QString("$FFFF0000"));
    // The configuration box title is the setup's caption, here a full path.
    QCOMPARE(shell.window.findChild<QGroupBox *>("ConfigBox")->title(), QString("/boards/a.crv"));
    // The setup was changed behind the window's back: the title carries the changed mark.
    QCOMPARE(shell.window.windowTitle(), QString("Corvane Flash Memory Programmer - /boards/a.crv *"));
    // Protect, greyed out, says why.
    QPushButton *protect = shell.window.Button(ProgramButton::Protect);
    // The greyed-out Protect button's tooltip begins with the device name and the missing
    // sequence.
    QVERIFY2(protect->toolTip().startsWith("Internal CMF has no protection sequence in flash.ini"),
             qPrintable(protect->toolTip()));
    // Back on the Program tab at the full available screen geometry, so the tooltip is placed as a
    // hover on a desktop would place it.
    shell.window.ProgramPage()->setCurrentIndex(0);
    shell.window.setGeometry(shell.window.screen()->availableGeometry());  // the tip placed as on a desk
    shell.window.show();
    // Waits until the window is exposed, so the button positions used for the tip are final.
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
    QVERIFY(SaveButtonsWithTip(shell.window, protect, "protect-unavailable.png"));
    // With no flash device, the tooltip names the missing choice instead of the protection reason.
    shell.context.setup.flashDeviceText.clear();
    shell.window.RefreshFromSetup();
    QCOMPARE(protect->toolTip(), QString("Choose a flash device first (Flash tab)"));
    // protectEnabled turns Protect on and clears the "first" hint, and tlbPageVisible shows the
    // TLB tab only, not the Scan Chain tab.
    shell.context.setup.protectEnabled = true;
    shell.context.setup.tlbPageVisible = true;
    shell.window.RefreshFromSetup();
    QVERIFY(shell.window.Button(ProgramButton::Protect)->isEnabled());
    QVERIFY(!protect->toolTip().contains("first"));
    QVERIFY(shell.window.ProgramPage()->isTabVisible(4));
    QVERIFY(!shell.window.ProgramPage()->isTabVisible(3));

    // The sequence timer feeds the active operation.
    int ticks = 0;
    // A stubbed status read that reports error 0 and status 4 on every poll.
    shell.context.readStatus = [](std::uint8_t &error) {
        error = 0;
        return std::uint8_t(4);
    };
    // The handler counts polls that report status 4 and stops the timer itself on the third, so
    // the count settles at exactly 3 and the timer ends idle.
    shell.context.SetOperationActive(Operation::Program, [&](std::uint8_t, std::uint8_t status) {
        if (status == 4 && ++ticks == 3)
            shell.context.EnableSequenceTimer(false);
    });
    // QTRY_COMPARE spins the event loop until the count matches or its timeout passes, which lets
    // the timer fire.
    shell.context.EnableSequenceTimer(true);
    QTRY_COMPARE(ticks, 3);
    QVERIFY(!shell.window.SequenceTimer()->isActive());
}

// Dialogs opened from the Configuration menu, closed with Cancel.
void MainWindowTest::communicationsAndTargetSpecificDialogs()
{
    ProgramFolder folder;
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    // No settings file existed before; after the cancelled dialog, burnmate.ini holds the full set
    // of communication keys.
    QCOMPARE(CancelDialogOf(Item(&shell.window, "Communications1"), "communications-dialog.png"), QString("Host To Target Communications"));
    QCOMPARE(folder.Read("burnmate.ini"), QByteArray("[Burnmate]\nCommMethod=USB\nCommPortId=48\nIPAddress=\nIPPort=\n"
                                                      "BaudRate=115200\nDebugClockDivisor=1\n"));

    // "Target Specific" opens its dialog over the setup's reset settings; Cancel keeps them.
    const SetupModel before = shell.context.setup;
    // The setup is copied first so the reset settings can be compared after the cancel.
    QCOMPARE(CancelDialogOf(Item(&shell.window, "mTSMnu"), "target-specific-dialog.png"),
             QString("Target Specific Settings"));
    // Only the reset-settings part is compared, taken from the setup before and after through
    // ResetSettingsFrom.
    QVERIFY(ResetSettingsFrom(shell.context.setup) == ResetSettingsFrom(before));
}

void MainWindowTest::targetSpecificSpeedListFollowsTheCommunicationMethod()
{
    // The speed list is the one of the probe the communication method names, as the
    // user meets it through Configuration -> Target Specific.
    const struct {
        // Method text as written to CommMethod, the port id written beside it, and the text
        // expected as the first speed entry.
        const char *method;
        const char *port;
        const char *firstSpeed;
    } cases[] = {
        {"USB", "48", "1 : 6.0 MHz"},
        {"Tremlet Parallel", "1", "1 : 380 KHz"},
        {"Pexor Parallel", "97", "1 : 8.0 MHz"},
        {"Quillon", "97", "1 : 380 KHz"},
        {"mxBrontel Ethernet", "64", "1 :  18 MHz"},
        {"mxBrontel Serial", "193", "1 :  18 MHz"},
        {"mxBrontel Parallel", "177", "1 :  18 MHz"},
    };
    // Each case gets its own folder and Shell, so one case's settings never reach the next.
    for (const auto &c : cases) {
        ProgramFolder folder;
        folder.Write("burnmate.ini", QByteArray("[Burnmate]\nCommMethod=") + c.method + "\nCommPortId=" + c.port + "\n");
        Shell shell(folder.path);
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        QString first;
        int count = -1;
        // Reads the count and first entry of cbResetSpeed from the modal dialog, then rejects it
        // so trigger() returns.
        QTimer::singleShot(0, [&] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                if (auto *speeds = dialog->findChild<QComboBox *>("cbResetSpeed")) {
                    count = speeds->count();
                    first = speeds->itemText(0);
                }
                dialog->reject();
            }
        });
        Item(&shell.window, "mTSMnu")->trigger();
        // Every method gives eight speeds; only the first entry's text differs between them.
        QCOMPARE(count, 8);
        QCOMPARE(first, QString(c.firstSpeed));
    }
}

// Flash ID is enabled for an external flash chip and disabled for on-chip flash, while Program
// stays enabled for both.
void MainWindowTest::onChipFlashDisablesFlashId()
{
    ProgramFolder folder(false);
    // The real CPU and flash names are needed, so the test skips unless the built description
    // files exist.
    if (!CopyShippedFiles(folder))
        QSKIP("the shipped description files are not built");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    QTabWidget *tabs = shell.window.ProgramPage();
    QPushButton *flashId = shell.window.Button(ProgramButton::FlashId);
    // On-chip, then external, then on-chip again, so the button is seen to turn back off after it
    // was on.
    const struct {
        const char *vendor, *device;
        bool flashId;
    } choices[] = {{"MotCMF", "MPC555 Internal", false}, {"AMD", "AM29LV160DB", true}, {"MotCMF", "MPC555 Internal", false}};
    // The CPU tab is shown before its tree is clicked, as a user would have to do.
    tabs->setCurrentIndex(1);
    ClickNode(shell.window.Pages()->CpuPage()->CPUOutline(), "Motorola", "MPC555");
    for (const auto &c : choices) {
        tabs->setCurrentIndex(2);
        ClickNode(shell.window.Pages()->FlashPage()->FlashOutline(), c.vendor, c.device);
        // Back on the Program tab, so the tab change recomputes the buttons.
        tabs->setCurrentIndex(0);
        QCOMPARE(flashId->isEnabled(), c.flashId);
        QVERIFY(shell.window.Button(ProgramButton::Program)->isEnabled());
    }
}

// The scan chain page is opened from the CPU page's multi-target box and driven with real clicks
// and keys.
void MainWindowTest::scanChainEditorWorksFromTheWindow()
{
    ProgramFolder folder(false);
    if (!CopyShippedFiles(folder))
        QSKIP("the shipped description files are not built");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    QTabWidget *tabs = shell.window.ProgramPage();
    tabs->setCurrentIndex(1);
    ClickNode(shell.window.Pages()->CpuPage()->CPUOutline(), "Arm", "ARM920T");
    tabs->setCurrentIndex(2);
    ClickNode(shell.window.Pages()->FlashPage()->FlashOutline(), "AMD", "AM29LV160DB");
    tabs->setCurrentIndex(1);
    // Ticking the multi-target box shows tab 3.
    QTest::mouseClick(shell.window.Pages()->CpuPage()->MultiTargetBox(), Qt::LeftButton);
    QVERIFY(tabs->isTabVisible(3));
    tabs->setCurrentIndex(3);
    TScanChainPage *page = shell.window.Pages()->ScanChainPage();
    QComboBox *manufacturer = page->ManufacturerBox();
    QVERIFY(manufacturer->count() > 1);
    // Unknown is the first manufacturer entry; choosing it enables the length fields.
    QCOMPARE(manufacturer->itemText(0), QString("Unknown"));
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the signal
    // is emitted by hand. A failed QVERIFY2 returns only from the lambda.
    const auto choose = [](QComboBox *box, const QString &text) {
        const int i = box->findText(text);
        QVERIFY2(i >= 0, qPrintable(text));
        box->setCurrentIndex(i);
        emit box->activated(i);
    };

    // An unknown device by its lengths; lengths the probe cannot take are refused.
    choose(manufacturer, "Unknown");
    QVERIFY(page->IrLengthEdit()->isEnabled());
    // An IR length of 0 is outside 1 to 65535: Add is refused with that message, and the list
    // keeps the one entry it had.
    QTest::keyClicks(page->IrLengthEdit(), "0");
    QTest::keyClicks(page->BypassLengthEdit(), "1");
    page->UseToProgramBox()->click();
    QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    QCOMPARE(shell.notifier.Last(), std::string("IR Length must be from 1 to 65535."));
    // The list held one entry before this add.
    QCOMPARE(page->DeviceList()->count(), 1);
    page->IrLengthEdit()->clear();
    QTest::keyClicks(page->IrLengthEdit(), "5");
    QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    QCOMPARE(page->DeviceList()->count(), 2);
    // Unknown devices are listed with their IR and bypass lengths, here 5/1.
    QCOMPARE(page->DeviceList()->item(1)->text(), QString("Unknown CPU 5/1"));

    // A known device keeps its vendor.
    choose(manufacturer, "Arm");
    QVERIFY(page->ChipBox()->count() > 0);
    choose(page->ChipBox(), "ARM920T");
    shell.notifier.Clear();
    QTest::mouseClick(page->AddButton(), Qt::LeftButton);
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
    // A known device is listed as vendor - chip, and the setup stores it as "vendor:chip" at the
    // same index.
    QCOMPARE(page->DeviceList()->item(2)->text(), QString("Arm - ARM920T"));
    QCOMPARE(shell.context.setup.scanChain[2].cpu, std::string("Arm:ARM920T"));
    shell.window.resize(1000, 640);
    shell.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
    QVERIFY(SavePicture(&shell.window, "scan-chain-page.png"));

    // Unticking the box goes back to a single target: the tab goes and a save holds no chain.
    tabs->setCurrentIndex(1);
    // Unticking the box hides tab 3 again.
    QTest::mouseClick(shell.window.Pages()->CpuPage()->MultiTargetBox(), Qt::LeftButton);
    QVERIFY(!tabs->isTabVisible(3));
    // The file chooser is replaced by a lambda that returns a fixed path, so Save runs without a
    // dialog.
    shell.window.Pages()->chooseFile = [&](const ConfigPages::FileDialogRequest &) {
        return (folder.path + "/single.crv").toStdString();
    };
    Item(&shell.window, "SaveConfigFile")->trigger();
    // The saved file has ScanChainCount=0 and no ScanChainCpu key at all.
    QVERIFY(folder.Read("single.crv").contains("\nScanChainCount=0\n"));
    QVERIFY(!folder.Read("single.crv").contains("ScanChainCpu"));
}

// Names in the description files that use bytes above 0x7F appear the same in the trees and on the
// Program tab.
void MainWindowTest::programTabShowsNamesAsTheTreesDo()
{
    ProgramFolder folder(false);
    // Vendor and chip names carry raw Latin-1 bytes; the expected texts are built with
    // QString::fromLatin1 from the same bytes.
    folder.Write("cpu.ini", "[VENDORS]\n1=Soci\xE9t\xE9\n[Soci\xE9t\xE9]\n1=R\xF6hre\n[R\xF6hre]\nCpuType=2\n");
    // A minimal flash description: one 8-bit chip width, one 4096-byte sector, and a command type
    // that holds only a reset sequence.
    folder.Write("flash.ini", "[VENDORS]\n1=AMD\n[AMD]\n1=Chip\xB5\n[Chip\xB5]\nCommandType=T\nChipWidthCount=1\n"
                              "ChipWidth1=8\nSectorCount=1\nSectorSize=4096\n[T]\nResetSequence=1\n");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    shell.window.ProgramPage()->setCurrentIndex(1);
    ClickNode(shell.window.Pages()->CpuPage()->CPUOutline(), QString::fromLatin1("Soci\xE9t\xE9"),
              QString::fromLatin1("R\xF6hre"));
    shell.window.ProgramPage()->setCurrentIndex(2);
    ClickNode(shell.window.Pages()->FlashPage()->FlashOutline(), "AMD", QString::fromLatin1("Chip\xB5"));
    // The Program tab shows both names as the trees decode them, and no message is raised.
    QCOMPARE(shell.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString::fromLatin1("R\xF6hre"));
    QCOMPARE(shell.window.findChild<QLineEdit *>("FlashDeviceEdit")->text(), QString::fromLatin1("Chip\xB5"));
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
}

// Save and Open through the pages' file chooser, which the test replaces to record each request.
void MainWindowTest::configurationFilesAreSavedAndOpened()
{
    ProgramFolder folder(false);
    if (!CopyShippedFiles(folder))
        QSKIP("the shipped description files are not built");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
    // The setup controller is driven directly, selecting a node and then clicking the outline,
    // instead of the trees; the Program tab must still follow.
    shell.context.setupController->SelectCpuNode("Arm", "ARM920T");
    shell.context.setupController->CPUOutlineClick();
    shell.context.setupController->SelectFlashNode("AMD", "AM29LV160DB");
    shell.context.setupController->FlashOutlineClick();
    // The Program tab follows the setup logic's changes.
    QCOMPARE(shell.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString("ARM920T"));
    QCOMPARE(shell.window.findChild<QLineEdit *>("FlashDeviceEdit")->text(), QString::fromStdString(shell.context.setup.flashDeviceText));
    QVERIFY(!shell.context.setup.flashDeviceText.empty());

    // Each chooser request is kept, so its title, folder, suffix and filter can be checked.
    std::vector<ConfigPages::FileDialogRequest> requests;
    std::string answer = (folder.path + "/board.crv").toStdString();
    shell.window.Pages()->chooseFile = [&](const ConfigPages::FileDialogRequest &r) {
        requests.push_back(r);
        return answer;
    };
    Item(&shell.window, "SaveConfigFile")->trigger();
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
    // One save request, with title Save and default suffix crv.
    QCOMPARE(requests.size(), std::size_t(1));
    QVERIFY(requests[0].save);
    QCOMPARE(requests[0].title, std::string("Save"));
    QCOMPARE(requests[0].folder, folder.path.toStdString() + "/");  // a new setup starts in the program folder
    QCOMPARE(requests[0].defaultSuffix, std::string("crv"));
    // A saved setup starts with the [SETUP] section, and burnmate.ini records its full path as
    // ConfigurationFile.
    QVERIFY(folder.Read("board.crv").startsWith("[SETUP]\nCpuVendor="));
    QVERIFY(folder.Read("burnmate.ini").contains(("ConfigurationFile=" + answer).c_str()));
    // The window title shows only the file name, with no change mark.
    QCOMPARE(shell.window.windowTitle(), QString("Corvane Flash Memory Programmer - board.crv"));

    // Open starts in the folder of the file used last and loads the setup.
    shell.context.setup.cpuTypeText.clear();
    // cpuTypeText was cleared just before, so the chip shown afterwards proves the open reloaded
    // it.
    Item(&shell.window, "OpenConfigFile")->trigger();
    QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
    QCOMPARE(requests.size(), std::size_t(2));
    QVERIFY(!requests[1].save);
    // Open starts in the folder of the last file, given without the trailing slash that the first
    // save's folder had.
    QCOMPARE(requests[1].folder, folder.path.toStdString());
    QCOMPARE(requests[1].filter, std::string("Configuration Files (*.crv *.CRV)"));
    QCOMPARE(shell.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString("ARM920T"));
    QVERIFY(shell.window.Button(ProgramButton::Program)->isEnabled());

    // Cancelled dialogs change nothing; a missing file is reported.
    answer.clear();
    // An empty answer stands for a cancelled chooser: nothing happens and no message is shown.
    Item(&shell.window, "OpenConfigFile")->trigger();
    QVERIFY(shell.notifier.entries.empty());
    answer = (folder.path + "/none.crv").toStdString();
    Item(&shell.window, "OpenConfigFile")->trigger();
    // A path that does not exist is reported with the full path and nothing is loaded.
    QCOMPARE(shell.notifier.Last(), answer + " does not exist, open aborted");
}

// A setup chosen on the pages, saved, then found again by a second window started in the same
// folder.
void MainWindowTest::pagesSetUpTheProgramTabAndSurviveARestart()
{
    ProgramFolder folder(false);
    if (!CopyShippedFiles(folder))
        QSKIP("the shipped description files are not built");
    // The settings name demo.crv relative to the folder and choose the dollar style for the grids.
    folder.Write("burnmate.ini", "[Burnmate]\nConfigurationFile=demo.crv\nHexPrefix=dollar\n");
    const QString board = folder.path + "/board.crv";
    // These values are captured inside the first window's scope and compared after the second
    // start.
    QStringList simValues, sectorStarts;
    QString flashDevice;
    {
        // The inner block ends the first Shell before the second one starts, as quitting the
        // program would.
        Shell shell(folder.path);
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        ConfigPages *pages = shell.window.Pages();
        QVERIFY(pages);
        QTreeWidget *cpuTree = pages->CpuPage()->CPUOutline();
        QTreeWidget *flashTree = pages->FlashPage()->FlashOutline();
        QTableWidget *sim = pages->CpuPage()->CPURegistersGrid();
        QTableWidget *sectors = pages->FlashPage()->FlashSectorGrid();
        // The sample setup named in the settings is loaded at start-up and shown on the pages.
        QCOMPARE(Current(cpuTree), QString("Arm:ARM920T"));
        QCOMPARE(Current(flashTree), QString("AMD:AM29LV160DB"));
        QCOMPARE(shell.window.windowTitle(), QString("Corvane Flash Memory Programmer - demo.crv"));
        QCOMPARE(shell.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString("ARM920T"));

        // The user picks another CPU and flash on their tabs.
        QTabWidget *tabs = shell.window.ProgramPage();
        tabs->setCurrentWidget(shell.window.CpuPageContainer());
        // Clicking another CPU fills the register grid: nine rows, shown in the dollar style from
        // the settings.
        ClickNode(cpuTree, "Motorola", "MPC860");
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        QCOMPARE(shell.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString("MPC860"));
        QCOMPARE(sim->rowCount(), 9);
        QCOMPARE(Column(sim, 0).mid(0, 2), (QStringList{"IMMR", "SIUMCR"}));
        QCOMPARE(sim->item(1, 2)->text(), QString("$00000000"));
        tabs->setCurrentWidget(shell.window.FlashPageContainer());
        QCOMPARE(tabs->currentWidget(), shell.window.FlashPageContainer());
        ClickNode(flashTree, "AMD", "AM29F040B");
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        flashDevice = shell.window.findChild<QLineEdit *>("FlashDeviceEdit")->text();
        QVERIFY2(flashDevice.contains("AM29F040B"), qPrintable(flashDevice));
        QCOMPARE(sectors->rowCount(), 8);  // 8 sectors of 64K
        // Sector 1 starts at $00010000, one 64K (0x10000) sector after sector 0 at 0.
        QCOMPARE(sectors->item(1, 2)->text(), QString("$00010000"));
        // The Program tab's flash start box mirrors the flash page's field.
        QCOMPARE(shell.window.findChild<QLineEdit *>("FlashStartEdit")->text(), pages->FlashPage()->FlashStartsAtEdit()->text());
        // CPU and flash chosen: the operations are available.
        QVERIFY(shell.window.Button(ProgramButton::Program)->isEnabled());
        QVERIFY(shell.window.Button(ProgramButton::Erase)->isEnabled());

        // Pictures of both pages.
        shell.window.resize(1000, 640);
        shell.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        // The tab switch is checked after each set, because leaving the CPU tab runs checks that
        // can keep the user on it.
        tabs->setCurrentWidget(shell.window.CpuPageContainer());
        QVERIFY(SavePicture(&shell.window, "cpu-page.png"));
        tabs->setCurrentWidget(shell.window.FlashPageContainer());
        QCOMPARE(tabs->currentWidget(), shell.window.FlashPageContainer());
        QVERIFY(SavePicture(&shell.window, "flash-page.png"));

        // File -> Save ... through the pages' dialog.
        std::string title;
        // The chooser records the dialog title and returns the board path.
        pages->chooseFile = [&](const ConfigPages::FileDialogRequest &r) {
            title = r.title;
            return board.toStdString();
        };
        Item(&shell.window, "SaveConfigFile")->trigger();
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        QCOMPARE(title, std::string("Save"));
        QVERIFY(QFile::exists(board));
        QCOMPARE(shell.window.windowTitle(), QString("Corvane Flash Memory Programmer - board.crv"));
        // The grid columns are captured before the window goes, for comparison after the restart.
        simValues = Column(sim, 2);
        sectorStarts = Column(sectors, 2);
    }

    // A second start in the same folder finds the same setup.
    Shell again(folder.path);
    QCOMPARE(again.window.FormCreate(), AppContext::StartupResult::Ready);
    QVERIFY2(again.notifier.entries.empty(), again.notifier.Last().c_str());
    ConfigPages *pages = again.window.Pages();
    QCOMPARE(again.window.windowTitle(), QString("Corvane Flash Memory Programmer - board.crv"));
    // The configuration box shows the full path while the window title shows only the file name.
    QCOMPARE(again.window.findChild<QGroupBox *>("ConfigBox")->title(), board);
    QCOMPARE(again.window.findChild<QLineEdit *>("CpuTypeEdit")->text(), QString("MPC860"));
    QCOMPARE(again.window.findChild<QLineEdit *>("FlashDeviceEdit")->text(), flashDevice);
    QCOMPARE(Current(pages->CpuPage()->CPUOutline()), QString("Motorola:MPC860"));
    QCOMPARE(Current(pages->FlashPage()->FlashOutline()), QString("AMD:AM29F040B"));
    QCOMPARE(Column(pages->CpuPage()->CPURegistersGrid(), 2), simValues);
    QCOMPARE(Column(pages->FlashPage()->FlashSectorGrid(), 2), sectorStarts);
    QVERIFY(again.window.Button(ProgramButton::Program)->isEnabled());
    // A restart opens on the Program tab whatever tab was current before.
    QCOMPARE(again.window.ProgramPage()->currentIndex(), 0);
}

// Leaving the CPU tab checks register values; opening and saving a scan chain setup sets the
// addressed target.
void MainWindowTest::leavingTheCpuPageIsChecked()
{
    ProgramFolder folder(false);
    if (!CopyShippedFiles(folder))
        QSKIP("the shipped description files are not built");
    folder.Write("burnmate.ini", "[Burnmate]\nHexPrefix=dollar\n");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    ConfigPages *pages = shell.window.Pages();
    QTabWidget *tabs = shell.window.ProgramPage();
    tabs->setCurrentWidget(shell.window.CpuPageContainer());
    ClickNode(pages->CpuPage()->CPUOutline(), "Motorola", "MPC860");
    // MPTPR is a 16-bit register: a larger value keeps the user on the CPU tab.
    QTableWidget *sim = pages->CpuPage()->CPURegistersGrid();
    // Row 7 of this chip's register list is MPTPR.
    QCOMPARE(sim->item(7, 0)->text(), QString("MPTPR"));
    // $12345 is 74565, above the 16-bit limit of 65535 ($FFFF).
    sim->item(7, 2)->setText("$12345");
    shell.notifier.Clear();
    // The tab change is refused: the CPU tab stays current and exactly one message names the
    // limit.
    tabs->setCurrentIndex(0);
    QCOMPARE(tabs->currentWidget(), shell.window.CpuPageContainer());
    QCOMPARE(shell.notifier.Texts(), std::vector<std::string>{"MPTPR value must be less than or equal to $FFFF"});
    // $0300 fits in 16 bits, so the change to tab 0 now goes through.
    sim->item(7, 2)->setText("$0300");
    tabs->setCurrentIndex(0);
    QCOMPARE(tabs->currentIndex(), 0);
    // Still one message: the accepted change adds none.
    QCOMPARE(shell.notifier.entries.size(), std::size_t(1));
    // A CPU without a flash: no operations yet.
    QVERIFY(!shell.window.Button(ProgramButton::Program)->isEnabled());

    // Saving a scan chain setup makes its active device the addressed target.
    folder.Write("chain.crv", "[SETUP]\nCpuVendor=Arm\nCpuChip=ARM920T\nFlashVendor=AMD\nFlashChip=AM29LV160DB\n"
                              "RamAddress=$20000000\nFlashAddress=$0\nFlashWidth=16\nFlashChipsPerSector=1\n"
                              "ScanChainCount=3\nScanChainActiveCpu=2\nScanChainCpu0=Arm:ARM920T\n"
                              "ScanChainCpu1=Unknown\nScanChainIRLength1=5\nScanChainBypassLength1=1\n"
                              "ScanChainCpu2=Arm:ARM7TMDI\n");
    // The chooser returns the path held in answer, so later saves can be sent elsewhere by
    // changing it.
    std::string answer = (folder.path + "/chain.crv").toStdString();
    pages->chooseFile = [&](const ConfigPages::FileDialogRequest &) { return answer; };
    // Size 1 means the open adds no message; the single entry is the one left from the MPTPR
    // check.
    Item(&shell.window, "OpenConfigFile")->trigger();
    QVERIFY2(shell.notifier.entries.size() == 1, shell.notifier.Last().c_str());
    QVERIFY(tabs->isTabVisible(tabs->indexOf(shell.window.ScanChainPageContainer())));
    // Right after the open, the selected target is still 0, even though the file marks device 2 as
    // active.
    QCOMPARE(shell.context.selectedTarget, 0);
    answer = (folder.path + "/chain2.crv").toStdString();
    Item(&shell.window, "SaveConfigFile")->trigger();
    QVERIFY2(shell.notifier.entries.size() == 1, shell.notifier.Last().c_str());
    // After the save, device 2 is the selected target.
    QCOMPARE(shell.context.selectedTarget, 2);
}

// The simulated probe holds a target-specific command; the window keeps handling events, and a
// queued abort ends the wait.
void MainWindowTest::windowKeepsWorkingWhileTheProbeWaits()
{
    ProgramFolder folder;
    if (!UseSimulatedProbe(folder))
        QSKIP("the simulated probe library is not built");
    {
        // The Shell lives in an inner block, so the window and its probe link are gone before
        // TREMLETS_STATE is unset after it. The variable would otherwise reach later tests in this
        // process.
        Shell shell(folder.path);
        shell.context.hooks.configureProbe = nullptr;  // the real probe link, over the simulated board
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        TTargetComm &comm = *shell.context.targetComm;
        QVERIFY(comm.LibraryBound());
        // The simulator's controls, in the probe host the link started.
        SimControl sim(comm);
        // Connect and initialise first; CheckReply confirms the probe answered before the fault is
        // switched on.
        comm.Connect();
        comm.InitializeTarget(1, 21);
        QVERIFY2(comm.CheckReply(), shell.notifier.Last().c_str());
        // HangTargetSpecific makes the simulator hold the next target-specific command; set
        // returns 0 on success.
        QCOMPARE(sim.set("HangTargetSpecific", "1"), 0);

        // A command that never ends: the window goes on handling its events
        // during the wait, so a Cancel (here a queued abort) ends it at once.
        int cancels = 0;
        // Queued on the window: it can run only if the wait below spins the event loop, so cancels
        // reaching 1 proves it did.
        QTimer::singleShot(0, &shell.window, [&] {
            ++cancels;
            comm.AbortWorker();
        });
        const std::uint8_t block[] = {0x00, 0x00, 0x00, 0x08};
        // The worker reports failure once aborted, and it is no longer active afterwards.
        QVERIFY(!comm.RunTargetSpecificWorker(4, block));
        QCOMPARE(cancels, 1);
        QVERIFY(!comm.WorkerActive());
        // Fewer than 10 sleeper calls: the abort ended the wait early.
        QVERIFY(shell.sleeper.calls < 10);
    }
    ::unsetenv("TREMLETS_STATE");
}

// A probe that does not answer the connect: one message, the action ends at
// once, and the status bar says so. A probe host that stops answering in the
// middle of a command: the window keeps handling its events, a modal note
// offers to stop waiting, and stopping ends the wait at once.
void MainWindowTest::aProbeThatDoesNotAnswerIsToldOnceAndTheWindowStaysResponsive()
{
    // The same inner-block scope and environment clean-up as the previous test.
    ProgramFolder folder;
    if (!UseSimulatedProbe(folder))
        QSKIP("the simulated probe library is not built");
    {
        Shell shell(folder.path);
        shell.context.hooks.configureProbe = nullptr;
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        TTargetComm &comm = *shell.context.targetComm;
        QVERIFY(comm.LibraryBound());
        SimControl sim(comm);
        // Before any command, the status bar does not mention whether the probe answers.
        QVERIFY(!shell.window.ConnectionStatus().contains("answering"));

        // Connect not answered (no probe on the port): Reset Target says it once.
        QCOMPARE(sim.set("NoAnswer", "1"), 0);
        shell.notifier.Clear();
        QElapsedTimer took;
        took.start();
        // Reset Target gives exactly one "Connect Failed" and returns within a second.
        shell.context.ResetTarget();
        QCOMPARE(shell.notifier.Texts(), std::vector<std::string>{"Connect Failed"});
        QVERIFY(took.elapsed() < 1000);
        QVERIFY2(shell.window.ConnectionStatus().contains(" - probe not answering"),
                 qPrintable(shell.window.ConnectionStatus()));
        // An empty value switches the fault off; a new connect then shows the probe as answering.
        QCOMPARE(sim.set("NoAnswer", ""), 0);
        comm.Connect();
        QVERIFY2(shell.window.ConnectionStatus().contains(" - probe answering"), qPrintable(shell.window.ConnectionStatus()));

        // The host stops answering: the note appears, events go on, Stop Waiting ends it.
        const pid_t host = comm.Host().Pid();
        // SIGSTOP freezes the probe host process, so the next command gets no reply at all.
        QCOMPARE(::kill(host, SIGSTOP), 0);
        int notes = 0;  // timer events handled while the command waited, with the note up
        QTimer events;
        // Every 50 ms the timer looks for the visible ProbeWaitDialog as the active modal widget.
        // On the second tick that finds it, it clicks the dialog's first push button.
        connect(&events, &QTimer::timeout, [&] {
            if (auto *note = QApplication::activeModalWidget()) {
                if (note->objectName() == "ProbeWaitDialog" && note->isVisible() && ++notes == 2)
                    QTest::mouseClick(note->findChild<QPushButton *>(), Qt::LeftButton);
            }
        });
        events.start(50);
        shell.notifier.Clear();
        took.restart();
        // Blocks until the note's button ends the wait, while the timer above keeps firing.
        comm.AreYouThere();
        events.stop();
        // The whole wait took under three seconds, and the note was seen on exactly two ticks.
        QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(notes, 2);
        QVERIFY(!comm.CheckReply());
        // The stopped wait reports the time-out message once, leaves no modal dialog and marks the
        // probe as not answering.
        QCOMPARE(shell.notifier.Texts(), std::vector<std::string>{"No response from Target, Connection Timed Out"});
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(shell.window.ConnectionStatus().contains(" - probe not answering"),
                 qPrintable(shell.window.ConnectionStatus()));
    }
    ::unsetenv("TREMLETS_STATE");
}

// Help opens on the first page, steps through every page, and the same window is reused until it
// is closed.
void MainWindowTest::helpViewerIsReusedAndSteps()
{
    ProgramFolder folder;
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    Item(&shell.window, "Contents1")->trigger();
    QPointer<THelpViewer> viewer = shell.window.HelpViewer();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    // The first page is the introduction, and Previous is disabled there.
    QCOMPARE(viewer->CurrentPage(), 0);
    QVERIFY(viewer->Browser()->toPlainText().contains("Introduction"));
    QVERIFY(SavePicture(viewer, "help-viewer.png"));
    auto *previous = viewer->findChild<QPushButton *>("HelpPrevious");
    auto *next = viewer->findChild<QPushButton *>("HelpNext");
    QVERIFY(!previous->isEnabled());
    // Every page in turn, each showing its own heading.
    bool errorsShown = false;
    // One Next click per page after the first; each page must show its own title.
    for (int i = 1; i < THelpViewer::PageCount(); ++i) {
        QTest::mouseClick(next, Qt::LeftButton);
        const QString title = THelpViewer::kPages[i].title;
        QVERIFY2(viewer->Browser()->toPlainText().contains(title), qPrintable(title));
        // The errors page must also show one of the program's error texts.
        if (QString(THelpViewer::kPages[i].file) == "errors.html") {
            QVERIFY(viewer->Browser()->toPlainText().contains("Field is Blank. Entry Ignored"));
            errorsShown = true;
        }
    }
    QVERIFY(errorsShown);
    QVERIFY(!next->isEnabled());
    QTest::mouseClick(previous, Qt::LeftButton);
    // From the last page, index PageCount() - 1, one Previous click gives PageCount() - 2.
    QCOMPARE(viewer->CurrentPage(), THelpViewer::PageCount() - 2);

    // Minimised: "Contents ..." restores the same window.
    viewer->showMinimized();
    Item(&shell.window, "Contents1")->trigger();
    // A minimised viewer is the same object and is restored, not replaced.
    QCOMPARE(shell.window.HelpViewer(), viewer.data());
    QVERIFY(!viewer->isMinimized());
    // Closed: a new one is made.
    viewer->close();
    // The test expects the closed viewer to be deleted. The QPointer turns null then, and QTRY
    // waits because the deletion may happen later in the event loop.
    QTRY_VERIFY(!viewer);
    Item(&shell.window, "Contents1")->trigger();
    QVERIFY(shell.window.HelpViewer());
    QVERIFY(shell.window.HelpViewer()->isVisible());
    // F1 opens the page of the tab shown: the introduction for the Program tab,
    // the walkthrough (which sets the target up) for the setup tabs; pressed
    // again on the same tab it keeps the page the user went on to.
    viewer = shell.window.HelpViewer();
    // viewer is re-pointed at the new window before its pages are checked.
    QCOMPARE(viewer->CurrentPage(), THelpViewer::PageOf("introduction.html"));
    // A page the user moved to is kept when Contents is triggered again on the same tab.
    viewer->ShowPage(THelpViewer::PageOf("glossary.html"));
    Item(&shell.window, "Contents1")->trigger();
    QCOMPARE(viewer->CurrentPage(), THelpViewer::PageOf("glossary.html"));
    // Every tab after the Program tab opens the walkthrough page.
    for (int tab = 1; tab < shell.window.ProgramPage()->count(); ++tab) {
        shell.window.ProgramPage()->setCurrentIndex(tab);
        Item(&shell.window, "Contents1")->trigger();
        QCOMPARE(viewer->CurrentPage(), THelpViewer::PageOf("walkthrough.html"));
    }
    // Back on the Program tab, Contents returns to page 0.
    shell.window.ProgramPage()->setCurrentIndex(0);
    Item(&shell.window, "Contents1")->trigger();
    QCOMPARE(viewer->CurrentPage(), 0);
    // Every picture the pages show is built in.
    for (int i = 0; i < THelpViewer::PageCount(); ++i) {
        // Each page is read from the built-in resources.
        QFile page(QString(":/help/pages/") + THelpViewer::kPages[i].file);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        // static, so it is compiled once. It captures the path after "qrc:"; prefixing ":" turns
        // it into the resource file name checked below.
        static const QRegularExpression img("src=\"qrc:(/help/pictures/[^\"]+)\"");
        for (auto it = img.globalMatch(html); it.hasNext();) {
            const QString picture = ":" + it.next().captured(1);
            QVERIFY2(QFile::exists(picture), qPrintable(picture));
        }
    }
}

// The About box shows the program name and a version line.
void MainWindowTest::aboutBoxShowsNameAndVersion()
{
    ProgramFolder folder;
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    QString text;
    // Runs inside the box's own event loop. It collects each label's text on its own line, then
    // accepts the box so trigger() returns.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->objectName(), QString("AboutBox"));
        QTest::qVerify(SavePicture(box, "about-box.png"), "SavePicture", "about box", __FILE__, __LINE__);
        for (QLabel *l : box->findChildren<QLabel *>())
            text += l->text() + "\n";
        box->accept();
    });
    Item(&shell.window, "About1")->trigger();
    QVERIFY(text.contains("Romwrite"));
    QVERIFY(text.contains("Version "));
}

// A filled-in Program tab is drawn for the help pictures.
void MainWindowTest::saveScreenshot()
{
    ProgramFolder folder;
    folder.Write("burnmate.ini", "[Burnmate]\nHexPrefix=dollar\n");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    // The setup fields are set directly; RefreshFromSetup then shows them.
    shell.context.setup.cpuTypeText = "MPC555";
    shell.context.setup.flashDeviceText = "AM29LV160DB";
    shell.context.setup.targetRamStartText = "$003F9800";
    shell.context.setup.flashStartText = "$00000000";
    shell.context.setup.flashWidthMainText = "16";
    shell.context.setup.flashChipsMainText = "2";
    shell.window.RefreshFromSetup();
    // ProgramPageChange is called directly, to run the rule that a tab change would run.
    shell.window.ProgramPageChange();
    shell.window.resize(1000, 640);
    shell.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
    QVERIFY(SavePicture(&shell.window, "main-window.png"));
    // The configuration box is also saved on its own.
    QVERIFY(SavePicture(shell.window.findChild<QWidget *>("ConfigBox"), "configuration-box.png"));
}

// The demo setup as a first start finds it (the settings name it); empty when
// the shipped files are not built.
bool DemoFolder(const ProgramFolder &folder)
{
    // Copies the shipped files, then names demo.crv, relative to the folder, as the last setup in
    // the settings.
    if (!CopyShippedFiles(folder))
        return false;
    folder.Write("burnmate.ini", "[Burnmate]\nConfigurationFile=demo.crv\n");
    return true;
}

// Closing or opening over unsaved changes asks once; the answer decides whether the window closes
// and whether the setup is written.
void MainWindowTest::unsavedChangesAskBeforeClosing()
{
    using Answer = TBDMToFlashProgrammer::UnsavedAnswer;
    // The answer given; whether close() succeeds; whether demo.crv changes on disk.
    const struct {
        Answer answer;
        bool closed, written;
    } cases[] = {
        {Answer::Cancel, false, false},
        {Answer::Discard, true, false},
        {Answer::Save, true, true},
    };
    // Each answer gets its own folder and Shell, so one case's save never reaches the next.
    for (const auto &c : cases) {
        ProgramFolder folder(false);
        if (!DemoFolder(folder))
            QSKIP("the shipped description files are not built");
        // The original demo.crv bytes, to tell afterwards whether it was rewritten.
        const QByteArray demo = folder.Read("demo.crv");
        Shell shell(folder.path);
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        const QString title("Corvane Flash Memory Programmer - demo.crv");
        QCOMPARE(shell.window.windowTitle(), title);
        // A freshly loaded setup is not marked as changed.
        QVERIFY(!shell.window.SetupChanged());

        // Untouched: closing asks nothing.
        int asked = 0;
        // The Shell's default Discard answer is replaced by one that counts the questions and
        // returns this case's answer.
        shell.window.askUnsavedChanges = [&] {
            ++asked;
            return c.answer;
        };
        // The user types another RAM start: the title marks the change.
        auto *ram = shell.window.findChild<QLineEdit *>("TargetRamEdit");
        // A new RAM start entered and left, as the user would, marks the setup as changed.
        ram->setText("$00008000");
        emit ram->editingFinished();
        QVERIFY(shell.window.SetupChanged());
        QCOMPARE(shell.window.windowTitle(), title + " *");

        std::string savedTo;
        // The chooser records that a save asked for a file and returns the demo path itself.
        shell.window.Pages()->chooseFile = [&](const ConfigPages::FileDialogRequest &) {
            savedTo = (folder.path + "/demo.crv").toStdString();
            return savedTo;
        };
        // QWidget::close returns false when the close is refused, here only for Cancel.
        QCOMPARE(shell.window.close(), c.closed);
        // The question is asked exactly once for every answer.
        QCOMPARE(asked, 1);
        // The file changes, and the chooser is used, only for Save.
        QCOMPARE(folder.Read("demo.crv") != demo, c.written);
        QCOMPARE(!savedTo.empty(), c.written);
        if (c.written) {
            // The saved file holds the new RAM start, and the title loses its change mark.
            QVERIFY(folder.Read("demo.crv").contains("RamAddress=$00008000"));
            QCOMPARE(shell.window.windowTitle(), title);
        }
    }

    // A save that is cancelled in its dialog keeps the window open.
    ProgramFolder folder(false);
    if (!DemoFolder(folder))
        QSKIP("the shipped description files are not built");
    // Save chosen, but the chooser returns an empty path.
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    shell.window.askUnsavedChanges = [] { return Answer::Save; };
    shell.window.Pages()->chooseFile = [](const ConfigPages::FileDialogRequest &) { return std::string(); };
    auto *ram = shell.window.findChild<QLineEdit *>("TargetRamEdit");
    ram->setText("$00009000");
    emit ram->editingFinished();
    // The save did not happen, so the close is refused.
    QVERIFY(!shell.window.close());
    // Opening another setup over unsaved changes asks too; Cancel keeps them.
    shell.window.askUnsavedChanges = [] { return Answer::Cancel; };
    // Records whether Open got as far as the file chooser.
    bool dialogShown = false;
    shell.window.Pages()->chooseFile = [&](const ConfigPages::FileDialogRequest &) {
        dialogShown = true;
        return std::string();
    };
    Item(&shell.window, "OpenConfigFile")->trigger();
    // Cancel stops Open before its chooser, and the setup stays marked as changed.
    QVERIFY(!dialogShown);
    QVERIFY(shell.window.SetupChanged());
}

// Messages also go to the message log, and the log's open state is kept for the next start.
void MainWindowTest::messageLogAndConnectionStatus()
{
    ProgramFolder folder(false);
    if (!DemoFolder(folder))
        QSKIP("the shipped description files are not built");
    RecordingNotifier shown;
    // Wraps the recording notifier: texts reach shown and are also passed to sink.
    LoggingNotifier notifier(shown);
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    AppContext context(notifier, sleeper, os, folder.path.toStdString());
    // No probe library is configured, so the status reports it as not loaded.
    context.hooks.configureProbe = [] {};
    TBDMToFlashProgrammer window(context);
    // The sink is set before FormCreate, so start-up lines such as the probe line reach the log
    // too.
    notifier.sink = [&](const std::string &text) { window.AppendLog(QString::fromStdString(text)); };
    QCOMPARE(window.FormCreate(), AppContext::StartupResult::Ready);

    // The status bar names the method and port and whether the probe library is there.
    QVERIFY2(window.ConnectionStatus().startsWith("USB"), qPrintable(window.ConnectionStatus()));
    // The status names the method first and reports the probe library as not loaded.
    QVERIFY2(window.ConnectionStatus().contains("not loaded"), qPrintable(window.ConnectionStatus()));
    QVERIFY(window.MessageLog()->toPlainText().contains("Probe: USB"));

    // A message box's text stays readable in the log, time-stamped.
    window.Pages()->chooseFile = [&](const ConfigPages::FileDialogRequest &) {
        return (folder.path + "/missing.crv").toStdString();
    };
    Item(&window, "OpenConfigFile")->trigger();
    // The missing file's message box text is recorded by shown.
    QCOMPARE(shown.Last(), (folder.path + "/missing.crv does not exist, open aborted").toStdString());
    const QString log = window.MessageLog()->toPlainText();
    // A timestamp (four-digit year, date, time), two spaces, then the message text.
    static const QRegularExpression line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  .*missing\\.crv does not exist, open aborted");
    QVERIFY2(line.match(log).hasMatch(), qPrintable(log));
    // Confirmations log the answer the user gave.
    shown.confirmAnswers = {false};
    QVERIFY(!notifier.Confirm("Erase the whole flash?"));
    QVERIFY(window.MessageLog()->toPlainText().contains("Erase the whole flash? [Cancel]"));

    // Shown and hidden from the View menu; cleared from its own menu.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The log dock starts hidden here because the settings do not mark it open.
    QVERIFY(!window.MessageLogDock()->isVisible());
    Item(&window, "ShowMessageLog")->trigger();
    QVERIFY(window.MessageLogDock()->isVisible());
    QVERIFY(SavePicture(&window, "message-log.png"));
    // The clear action is a child of the log widget itself, not of a menu bar.
    window.MessageLog()->findChild<QAction *>("ClearMessageLog")->trigger();
    QVERIFY(window.MessageLog()->toPlainText().isEmpty());
    Item(&window, "ShowMessageLog")->trigger();
    QVERIFY(!window.MessageLogDock()->isVisible());

    // Whether the log is open is remembered for the next start, whether it was
    // closed from the View menu or by its own close button.
    const auto nextStartShowsLog = [&] {
        Shell next(folder.path);
        return next.window.FormCreate() == AppContext::StartupResult::Ready &&
               !next.window.MessageLogDock()->isHidden();
    };
    QVERIFY(!nextStartShowsLog());
    Item(&window, "ShowMessageLog")->trigger();
    // Showing the log writes MessageLogOpen=1 at once.
    QVERIFY(folder.Read("burnmate.ini").contains("MessageLogOpen=1"));
    QVERIFY(nextStartShowsLog());
    // Closing the dock itself, not through the menu, is recorded too, so the next start shows no
    // log.
    QVERIFY(window.MessageLogDock()->close());
    QVERIFY(!window.MessageLogDock()->isVisible());
    QVERIFY(!nextStartShowsLog());
}

// Keys one at a time, the event loop running between them, as a person types.
void TypeInto(QWidget *w, const QString &text)
{
    // Each character is sent as a Latin-1 key click, with 2 ms of event processing between keys.
    for (const QChar c : text) {
        QTest::keyClick(w, c.toLatin1());
        QTest::qWait(2);
    }
}
// A single key with modifiers, followed by the same short event wait.
void PressIn(QWidget *w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(w, Qt::Key(key), modifiers);
    QTest::qWait(2);
}

// The GDB server chosen in the communications dialog from the keyboard: stored
// in burnmate.ini, the link re-opened on the GDB library with its profile, the
// timer at 2 ms, and the status bar naming the server and the library.
void MainWindowTest::gdbServerChosenInTheCommunicationsDialog()
{
    // Server method chosen in the communications dialog.
    ProgramFolder folder;
    const QString bin = ROMWRITE_BIN_DIR;
    // Whether the library is built decides the expected binding. Both outcomes are checked, so the
    // test runs either way.
    const bool haveLibrary = QFile::copy(bin + "/libromwrite-gdb.so", folder.path + "/libromwrite-gdb.so");
    // The server profile list is copied when built; the result is not needed.
    QFile::copy(bin + "/gdbservers.ini", folder.path + "/gdbservers.ini");
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    // At start the status names the default probe library.
    QVERIFY(shell.window.ConnectionStatus().contains("(libtremlets.so)"));
    shell.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));

    QStringList seen;
    std::string refusal;
    // Runs inside the communications dialog's loop and drives it only by keyboard.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<THostToTargetComm *>(QApplication::activeModalWidget());
        if (!d)
            return;
        QLineEdit *method = d->CommMethodComboBox->lineEdit();
        // Ctrl+A selects the field's text, so the typing replaces it.
        PressIn(method, Qt::Key_A, Qt::ControlModifier);
        TypeInto(method, "GDB Server");
        // Records the method, the library it names, whether the clock divisor is enabled, and the
        // port label.
        seen << d->CommMethodComboBox->currentText() << d->ProbeLibraryText->text()
             << QString::number(d->cbDebugClockDivisor->isEnabled()) << d->IPPortLabel->text();
        PressIn(d->IPAddressEdit, Qt::Key_A, Qt::ControlModifier);
        TypeInto(d->IPAddressEdit, "127.0.0.1");
        PressIn(d->IPPortEdit, Qt::Key_A, Qt::ControlModifier);
        TypeInto(d->IPPortEdit, "0");
        PressIn(d->IPPortEdit, Qt::Key_Return);  // refused: stays open on the port
        refusal = shell.notifier.Last();
        // Records 1, because the refused port keeps the dialog open.
        seen << QString::number(d->isVisible());
        PressIn(d->IPPortEdit, Qt::Key_A, Qt::ControlModifier);
        TypeInto(d->IPPortEdit, "1234");
        // Typing q into the profile selector picks the first profile whose text starts with q.
        TypeInto(d->ServerProfileComboBox, "q");
        seen << d->ServerProfileComboBox->currentText();
        // Return with a valid port accepts the dialog; it is rejected only if still open.
        PressIn(d->IPPortEdit, Qt::Key_Return);
        if (d->isVisible())
            d->reject();
    });
    Item(&shell.window, "Communications1")->trigger();
    QCOMPARE(seen, (QStringList{"GDB Server", "libromwrite-gdb.so", "0", "TCP Port :", "1", "qemu"}));
    QCOMPARE(refusal, std::string("Invalid GDB Server Port. Please enter a TCP port from 1 to 65535."));

    const QByteArray ini = folder.Read("burnmate.ini");
    // The whole settings file, in write order, including the library and server keys.
    QCOMPARE(ini, QByteArray("[Burnmate]\nCommMethod=GDB Server\nCommPortId=64\nIPAddress=127.0.0.1\nIPPort=1234\n"
                             "BaudRate=115200\nDebugClockDivisor=1\nProbeLibrary=libromwrite-gdb.so\nGdbServer=qemu\n"));
    const TTargetComm &link = *shell.context.targetComm;
    QCOMPARE(link.ProbeLibrary(), std::string("libromwrite-gdb.so"));
    QCOMPARE(link.ServerProfile(), std::string("qemu"));
    QCOMPARE(int(link.ConnectionKind()), 6);
    // The link binds the library only if it was copied; otherwise the last message says it could
    // not be loaded.
    QCOMPARE(link.LibraryBound(), haveLibrary);
    if (!haveLibrary)
        QCOMPARE(shell.notifier.Last(), std::string("Unable to Load libromwrite-gdb.so"));
    // The timer interval switches to 2 ms for this method.
    QCOMPARE(shell.window.SequenceTimer()->interval(), 2);
    const QString status = shell.window.ConnectionStatus();
    QVERIFY2(status.startsWith("GDB Server 127.0.0.1:1234 (qemu) - probe library"), qPrintable(status));
    QVERIFY2(status.contains("(libromwrite-gdb.so)"), qPrintable(status));

    // A second start reads the choice back and loads the same library.
    Shell again(folder.path);
    // The second start uses the real probe configuration, so the library is loaded again from the
    // settings.
    again.context.hooks.configureProbe = nullptr;
    QCOMPARE(again.window.FormCreate(), AppContext::StartupResult::Ready);
    QCOMPARE(again.context.targetComm->ProbeLibrary(), std::string("libromwrite-gdb.so"));
    QCOMPARE(again.context.targetComm->LibraryBound(), haveLibrary);
    QCOMPARE(again.window.SequenceTimer()->interval(), 2);
}

// Standard shortcuts, access keys on the menus, the first-start hint and focus rules.
void MainWindowTest::keyboardAndFirstStartHints()
{
    ProgramFolder folder;
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);

    // The usual keys of a desktop tool.
    const struct {
        const char *item;
        QKeySequence keys;
    } shortcuts[] = {
        {"OpenConfigFile", QKeySequence::Open},
        {"SaveConfigFile", QKeySequence::Save},
        {"SaveAsConfigFile", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {"Contents1", QKeySequence::HelpContents},
        {"ShowMessageLog", QKeySequence(Qt::CTRL | Qt::Key_L)},
    };
    // Each action carries its expected shortcut.
    for (const auto &s : shortcuts)
        QCOMPARE(Item(&shell.window, s.item)->shortcut(), s.keys);
    // Every menu caption starts with '&', so each menu has an access key on its first letter.
    for (QAction *menu : shell.window.menuBar()->actions())
        QVERIFY2(menu->text().startsWith('&'), qPrintable(menu->text()));

    // No CPU or flash yet: the hint says what to do first; the fields that only
    // show values take no focus.
    QVERIFY2(shell.window.HintLine()->text().contains("choose the target CPU"), qPrintable(shell.window.HintLine()->text()));
    // Fields that only show values are read-only and take no focus; the target RAM box takes
    // strong focus.
    for (const char *name : {"CpuTypeEdit", "FlashDeviceEdit", "FlashWidthMainEdit", "FlashChipsMainEdit"}) {
        auto *edit = shell.window.findChild<QLineEdit *>(name);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(shell.window.findChild<QLineEdit *>("TargetRamEdit")->focusPolicy(), Qt::StrongFocus);

    // F1 opens the help viewer, Escape closes it.
    shell.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
    // The first-start window is saved before help opens.
    QVERIFY(SavePicture(&shell.window, "no-setup.png"));
    Item(&shell.window, "Contents1")->trigger();
    QPointer<THelpViewer> viewer = shell.window.HelpViewer();
    QVERIFY(viewer && viewer->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(viewer.data()));
    // The viewer is activated so the Escape key reaches it.
    viewer->activateWindow();
    QTest::keyClick(viewer.data(), Qt::Key_Escape);
    // Closed or already deleted both count, so the check works whichever happens.
    QTRY_VERIFY(!viewer || !viewer->isVisible());
}

namespace {

// Every filled cell and title of `grid` shows whole: its column leaves room for
// the text and the margins the style keeps around an item's text.
void CheckCellsFit(const QTableWidget *grid)
{
    // Twice (the style's focus-frame horizontal margin plus one). For example, a margin metric of
    // 2 gives 6 pixels.
    const int margins = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
    const QFontMetrics metrics(grid->font());
    for (int c = 0; c < grid->columnCount(); ++c) {
        const int width = grid->columnWidth(c);
        // Each column must be at least as wide as its header's size hint.
        QVERIFY2(width >= grid->horizontalHeader()->sectionSizeHint(c),
                 qPrintable(QString("%1 title %2").arg(grid->objectName()).arg(c)));
        for (int r = 0; r < grid->rowCount(); ++r) {
            const QTableWidgetItem *item = grid->item(r, c);
            // Empty cells and cells with no item need no room.
            if (!item || item->text().isEmpty())
                continue;
            // The text's horizontal advance plus the margins must fit the column width.
            QVERIFY2(width >= metrics.horizontalAdvance(item->text()) + margins,
                     qPrintable(QString("%1 row %2: \"%3\" in %4 pixels")
                                    .arg(grid->objectName()).arg(r).arg(item->text()).arg(width)));
        }
    }
}

// The selector's text field holds each of its choices whole.
void CheckChoicesFit(const QComboBox *box)
{
    // The option is filled as the style would fill it for this box, so the edit-field rectangle
    // matches what is drawn.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    // The width of the text part, without the arrow and frame.
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const QFontMetrics metrics(box->font());
    // The box must hold at least one choice.
    QVERIFY(box->count() > 0);
    for (int i = 0; i < box->count(); ++i)
        QVERIFY2(field.width() >= metrics.horizontalAdvance(box->itemText(i)),
                 qPrintable(QString("\"%1\" in %2 pixels").arg(box->itemText(i)).arg(field.width())));
}

// A setup for a CPU with a TLB (type 104 or 23, which names the columns otherwise): every row of the TLB grid in use, with words of
// eight significant digits, and a few memory rows.
QByteArray TlbHeavySetup(const char *vendor, const char *chip)
{
    // Big-endian setup with a RAM and a flash address, two memory rows and 64 TLB entries, then an
    // empty scan chain.
    QByteArray text = QByteArray("[SETUP]\nCpuVendor=") + vendor + "\nCpuChip=" + chip +
                      "\nCpuEndian=BIG\nFlashVendor=AMD\nFlashChip=AM29LV160DB\n"
                      "RamAddress=$00010000\nFlashAddress=$FFE00000\nFlashWidth=16\nFlashChipsPerSector=1\n"
                      "LittleEndian=0\nWriteAfterReset=NONE\nSimCount=0\nMemoryCount=2\n"
                      "Mem1=$E0000010:$12345678:32:0\nMem2=WAIT100:$0:8:0\nTLBCount=64\n";
    // Row n holds index n-1 and three 8-digit uppercase hex words. For n = 64: 0x12345678 + 64 =
    // 0x123456B8, 0xFEDCBA98 - 64 = 0xFEDCBA58, 0x8000003F + 64 = 0x8000007F.
    for (int n = 1; n <= 64; ++n)
        text += QString("TLB%1=%2:$%3:$FF:$%4:$%5\n")
                    .arg(n).arg(n - 1)
                    .arg(0x12345678u + n, 8, 16, QChar('0')).arg(0xFEDCBA98u - n, 8, 16, QChar('0'))
                    .arg(0x8000003Fu + n, 8, 16, QChar('0'))
                    .toUpper()
                    .toLatin1();
    // Ends the setup with an empty scan chain.
    return text + "ScanChainCount=0\n";
}

} // namespace

// Grids and the endian selector must show whole values after a start and after each later load.
void MainWindowTest::gridsShowWholeValuesAfterALoad()
{
    // A real first start: the demo setup, shown in full.
    {
        // The first block ends its folder and Shell before the second part builds its own.
        ProgramFolder folder(false);
        if (!DemoFolder(folder))
            QSKIP("the shipped description files are not built");
        Shell shell(folder.path);
        QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
        shell.window.resize(1000, 640);
        shell.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QVERIFY(SavePicture(&shell.window, "first-start.png"));
    }

    // Setups loaded into a window already on screen: the grids and the endian
    // selector follow what was loaded.
    ProgramFolder folder(false);
    // The first block already skipped when the files were missing, so a failed copy here is a
    // failure, not a skip.
    QVERIFY(CopyShippedFiles(folder));
    // Two TLB setups for two CPU chips.
    folder.Write("tlb.crv", TlbHeavySetup("IBM", "PPC440GP"));
    folder.Write("tlb23.crv", TlbHeavySetup("Arm", "ARM1136"));
    Shell shell(folder.path);
    QCOMPARE(shell.window.FormCreate(), AppContext::StartupResult::Ready);
    shell.window.resize(1000, 640);
    shell.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
    QTabWidget *tabs = shell.window.ProgramPage();
    ConfigPages *pages = shell.window.Pages();
    // The demo setup first, then the two TLB setups, all loaded into one window already on screen.
    for (const char *file : {"demo.crv", "tlb23.crv", "tlb.crv"}) {
        shell.notifier.Clear();
        // Loads the file straight through the pages, with no chooser; it must raise no message.
        QVERIFY2(pages->OpenConfigFile((folder.path + "/" + file).toStdString(), nullptr), file);
        QVERIFY2(shell.notifier.entries.empty(), shell.notifier.Last().c_str());
        if (QString(file).startsWith("tlb")) {
            // The target's own entries in the upper grid, as "Get Current TLB Entries" shows them.
            shell.context.setup.tlbCurrent = shell.context.setup.tlbToSet;
            shell.context.setupController->ShowCurrentTlbEntries();
            // Row 63 is TLB64, whose first word is 0x12345678 + 64 = 0x123456B8, shown in the 0x
            // style.
            QCOMPARE(pages->TlbPage()->SetGrid()->item(63, 1)->text(), QString("0x123456B8"));
        }
        for (QWidget *page : {shell.window.CpuPageContainer(), shell.window.FlashPageContainer(),
                              shell.window.TlbPageContainer()}) {
            // Hidden tabs are skipped; the TLB tab shows only for a setup that uses it.
            if (!tabs->isTabVisible(tabs->indexOf(page)))
                continue;
            tabs->setCurrentWidget(page);
            QCOMPARE(tabs->currentWidget(), page);
            // Pending events run so the column widths settle before they are measured.
            QCoreApplication::processEvents();
            for (const QTableWidget *grid : page->findChildren<QTableWidget *>()) {
                CheckCellsFit(grid);
                // A failure inside the helper returns only from the helper, so the test stops here
                // and names the file.
                if (QTest::currentTestFailed())
                    QFAIL(file);
            }
        }
        tabs->setCurrentWidget(shell.window.CpuPageContainer());
        // The endian selector on the CPU tab must hold each choice whole after every load.
        CheckChoicesFit(pages->CpuPage()->CpuEndianComboBox());
        if (QTest::currentTestFailed())
            QFAIL(file);
    }
    // After the last TLB setup, the TLB tab is visible and is saved as a picture.
    QVERIFY(tabs->isTabVisible(tabs->indexOf(shell.window.TlbPageContainer())));
    tabs->setCurrentWidget(shell.window.TlbPageContainer());
    QVERIFY(SavePicture(&shell.window, "tlb-page.png"));
}

// The viewer is built alone, with no main window.
void MainWindowTest::helpPicturesFitTheViewer()
{
    // Each page's pictures at most as wide as the viewer shows, in their proportions,
    // and at the size the page asks for when there is room.
    THelpViewer viewer;
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QTextBrowser *browser = viewer.Browser();
    int pictures = 0, atFullSize = 0;
    // One wide, one middle and one narrow width, each over every page.
    for (const int width : {1400, 820, 420}) {
        viewer.resize(width, 600);
        for (int i = 0; i < THelpViewer::PageCount(); ++i) {
            viewer.ShowPage(i);
            QCoreApplication::processEvents();
            const QString where = QString("%1 at %2").arg(THelpViewer::kPages[i].file).arg(width);
            // Walks every text fragment of the shown page and keeps only the image fragments.
            for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    if (!it.fragment().charFormat().isImageFormat())
                        continue;
                    const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
                    // The image name is a qrc URL; its path prefixed with ":" opens the same
                    // resource at its natural size.
                    const QImage natural(":" + QUrl(image.name()).path());
                    QVERIFY2(!natural.isNull(), qPrintable(image.name()));
                    ++pictures;
                    // As drawn: a size not given is the picture's own, scaled with the given one.
                    const qreal aspect = qreal(natural.height()) / natural.width();
                    // A missing width is derived from the given height. For a natural 800x400
                    // picture (aspect 0.5) drawn with height 200, w = 400 and h = 200.
                    const qreal w = image.width() > 0 ? image.width()
                                    : image.height() > 0 ? image.height() / aspect : natural.width();
                    const qreal h = image.height() > 0 ? image.height() : w * aspect;
                    // No picture may be wider than the viewport, and its proportions must stay
                    // within 0.01.
                    QVERIFY2(w <= browser->viewport()->width(), qPrintable(where));
                    QVERIFY2(qAbs(h / w - aspect) < 0.01, qPrintable(where));
                    // At the widest size, pictures drawn at their natural width are counted.
                    if (width == 1400 && w == natural.width())
                        ++atFullSize;
                }
            // No page needs a horizontal scroll bar.
            QVERIFY2(browser->horizontalScrollBar()->maximum() == 0, qPrintable(where));
        }
    }
    // At least one picture was checked, and at least one was drawn at full size.
    QVERIFY(pictures > 0);
    QVERIFY(atFullSize > 0);
}

// QTEST_MAIN creates the QApplication and runs every private slot in order; the moc include is
// needed for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
