// The configuration pages driven offscreen, as the user would.
#include "ConfigFixture.h"
#include "ConfigPages.h"
#include "TCpuPage.h"
#include "TFlashPage.h"
#include "TScanChainPage.h"
#include "TTlbPage.h"

#include "Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

// A shown tab widget with five pages, of which ConfigPages drives CPU, flash, scan chain and TLB.
// Program is a plain tab the tests switch to in order to leave a page, and changes counts
// setupChanged signals.
struct Window {
    ConfigWorld world;
    QTabWidget tabs;
    // addTab reparents each page to the tabs, which then delete them.
    QWidget *program = new QWidget, *cpu = new QWidget, *flash = new QWidget, *chain = new QWidget, *tlb = new QWidget;
    // Members are destroyed in reverse order, so pages goes before the tabs and the world it was
    // built on.
    std::unique_ptr<ConfigPages> pages;
    int changes = 0;

    Window(const std::string &cpuText = kFixtureCpuIni, const std::string &flashText = kFixtureFlashIni)
        : world(cpuText, flashText)
    {
        tabs.addTab(program, "Program");
        tabs.addTab(cpu, "CPU");
        tabs.addTab(flash, "Flash");
        tabs.addTab(chain, "Scan Chain");
        tabs.addTab(tlb, "TLB Entries");
        pages = std::make_unique<ConfigPages>(world.controller, &tabs, cpu, flash, chain, tlb);
        QObject::connect(pages.get(), &ConfigPages::setupChanged, [this] { ++changes; });
        tabs.resize(900, 600);
        // Showing the tabs gives items real geometry, which the click, focus and scrolling checks
        // need.
        tabs.show();
    }

    // Finds the first top-level item whose text equals vendor exactly, then its child whose text
    // is chip. An empty chip returns the vendor item, and a missing vendor or chip gives nullptr.
    QTreeWidgetItem *Node(QTreeWidget *tree, const QString &vendor, const QString &chip)
    {
        const auto found = tree->findItems(vendor, Qt::MatchExactly);
        if (found.isEmpty())
            return nullptr;
        if (chip.isEmpty())
            return found.front();
        for (int i = 0; i < found.front()->childCount(); ++i)
            if (found.front()->child(i)->text(0) == chip)
                return found.front()->child(i);
        return nullptr;
    }
    void Click(QTreeWidget *tree, const QString &vendor, const QString &chip)
    {
        QTreeWidgetItem *item = Node(tree, vendor, chip);
        // QVERIFY returns from this helper only: the test is marked failed, but the caller goes
        // on.
        QVERIFY(item);
        tree->setCurrentItem(item);
        // The current item is set before the signal, so a handler that reads the selection sees
        // the clicked node.
        emit tree->itemClicked(item, 0);
    }
    void Choose(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // it is emitted here.
        emit box->activated(index);
    }
};

} // namespace

class ConfigPagesTest : public QObject {
    Q_OBJECT
private slots:
    void cpuPageShowsTheChosenCpu()
    {
        Window w;
        QTreeWidget *tree = w.pages->CpuPage()->CPUOutline();
        // The fixture has six vendors, listed in name order rather than key order.
        QCOMPARE(tree->topLevelItemCount(), 6);
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("Arm")); // sorted
        w.Click(tree, "Motorola", "MPC860");
        QCOMPARE(w.world.model.cpuTypeText, std::string("MPC860"));
        QTableWidget *sim = w.pages->CpuPage()->CPURegistersGrid();
        QCOMPARE(sim->rowCount(), 3);
        // Column 1 shows the default from the Sim entry and is read-only; column 2 holds the value
        // and is editable.
        QCOMPARE(sim->item(0, 1)->text(), QString("$FFFFFF88"));
        QVERIFY(!(sim->item(0, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(sim->item(0, 2)->flags() & Qt::ItemIsEditable);
        QCOMPARE(w.pages->CpuPage()->SimLabel()->text(), QString("MPC860 SIU"));
        QVERIFY(!w.pages->CpuPage()->MultiTargetBox()->isEnabled());
        QVERIFY(w.changes > 0);

        // This chip's section has Endian=BOTH with DefaultEndian=LITTLE, so the box offers two
        // choices with LITTLE selected. Unlike the first chip, this one also enables the
        // multi-target box.
        w.Click(tree, "Intel", "IXP425");
        QComboBox *endian = w.pages->CpuPage()->CpuEndianComboBox();
        QCOMPARE(endian->count(), 2);
        QCOMPARE(endian->currentText(), QString("LITTLE"));
        w.Choose(endian, "BIG");
        QCOMPARE(w.world.model.cpuEndian, std::string("BIG"));
        QVERIFY(w.pages->CpuPage()->MultiTargetBox()->isEnabled());
    }

    void namesOutsideAsciiRoundTripByteForByte()
    {
        // Description files are 8-bit text: a Latin-1 vendor name is shown as such and
        // picked, saved and loaded back as the same bytes.
        std::string cpu = kFixtureCpuIni, flash = kFixtureFlashIni;
        // The Latin-1 vendor is added as key 7 after the last vendor line, and its vendor and chip
        // sections are appended. The flash text gets a fourth vendor the same way.
        cpu.replace(cpu.find("6=MIPS\n"), 7, "6=MIPS\n7=Soci\xE9t\xE9\n");
        cpu += "[Soci\xE9t\xE9]\n1=R\xF6hre\n[R\xF6hre]\nCpuType=2\n";
        flash.replace(flash.find("3=MotCMF\n"), 9, "3=MotCMF\n4=F\xFCr\n");
        flash += "[F\xFCr]\n1=Chip\xB5\n[Chip\xB5]\nCommandType=AMD:LV8/16\nChipWidthCount=1\nChipWidth1=8\n"
                 "SectorCount=1\nSectorSize=4096\n";
        Window w(cpu, flash);
        // fromLatin1 maps each byte to the character the tree shows for it.
        w.Click(w.pages->CpuPage()->CPUOutline(), QString::fromLatin1("Soci\xE9t\xE9"), QString::fromLatin1("R\xF6hre"));
        QCOMPARE(w.world.model.cpuVendorName, std::string("Soci\xE9t\xE9"));
        QCOMPARE(w.world.model.cpuTypeText, std::string("R\xF6hre"));
        w.Click(w.pages->FlashPage()->FlashOutline(), QString::fromLatin1("F\xFCr"), QString::fromLatin1("Chip\xB5"));
        QCOMPARE(w.world.model.flashDeviceName, std::string("Chip\xB5"));
        // An empty notifier shows that both names were found in the catalogs without a report.
        QVERIFY(w.world.notifier.entries.empty());

        TempDir dir("pages-latin1");
        const std::string file = dir.Name("latin1.crv");
        QVERIFY(w.world.controller.SaveConfigFile(file, nullptr));
        // A second Window parses the same texts from scratch, so loading must match the stored
        // names byte for byte and highlight the loaded chip in the tree.
        Window again(cpu, flash);
        QVERIFY(again.world.controller.ReadConfigFile(file));
        QCOMPARE(again.world.model.cpuChipName, std::string("R\xF6hre"));
        QCOMPARE(again.world.model.flashManufacturerName, std::string("F\xFC" "r"));
        QTreeWidgetItem *current = again.pages->CpuPage()->CPUOutline()->currentItem();
        QVERIFY(current);
        QCOMPARE(current->text(0), QString::fromLatin1("R\xF6hre"));
        QVERIFY(again.world.notifier.entries.empty());
    }

    void keyboardChoosesInTheTrees()
    {
        // Arrow keys move the highlight; the highlighted CPU or flash device is the chosen one.
        Window w;
        QTreeWidget *cpuTree = w.pages->CpuPage()->CPUOutline();
        w.Click(cpuTree, "Intel", "IXP425");
        QCOMPARE(w.world.model.cpuTypeText, std::string("IXP425"));
        cpuTree->setFocus();
        QTest::keyClick(cpuTree, Qt::Key_Up);  // sorted: 80321 comes first
        QCOMPARE(cpuTree->currentItem()->text(0), QString("80321"));
        QCOMPARE(w.world.model.cpuTypeText, std::string("80321"));
        // 60 is the CpuType value of the newly highlighted chip's section.
        QCOMPARE(w.world.model.cpuTypeCode, 60);

        w.tabs.setCurrentWidget(w.flash);
        TFlashPage *flash = w.pages->FlashPage();
        QTreeWidget *flashTree = flash->FlashOutline();
        w.Click(flashTree, "AMD", "Am29LV160");
        QCOMPARE(flash->FlashSectorGrid()->rowCount(), 4);
        // The first device has four sectors (SectorCount=4) and the next one has eight, so the row
        // count shows which device the grid follows.
        QTest::keyClick(flashTree, Qt::Key_Down);
        QCOMPARE(flashTree->currentItem()->text(0), QString("Am29F040"));
        QCOMPARE(w.world.model.flashDeviceName, std::string("Am29F040"));
        QCOMPARE(flash->FlashSectorGrid()->rowCount(), 8);  // the geometry follows the highlight
        // A mouse click applies a device once, as a change of the highlight does.
        int before = w.changes;
        QTest::keyClick(flashTree, Qt::Key_Up);
        const int perChoice = w.changes - before;
        QCOMPARE(w.world.model.flashDeviceName, std::string("Am29LV160"));
        before = w.changes;
        QTreeWidgetItem *am040 = w.Node(flashTree, "AMD", "Am29F040");
        // A real mouse click both makes the item current and emits itemClicked. An equal count
        // therefore shows that these two paths do not apply the device twice.
        QTest::mouseClick(flashTree->viewport(), Qt::LeftButton, {}, flashTree->visualItemRect(am040).center());
        QCOMPARE(w.world.model.flashDeviceName, std::string("Am29F040"));
        QCOMPARE(w.changes - before, perChoice);
    }

    void leavingTheCpuPageIsCheckedAndCommits()
    {
        Window w;
        w.Click(w.pages->CpuPage()->CPUOutline(), "Motorola", "MPC860");
        w.tabs.setCurrentWidget(w.cpu);
        // SYPCR has width 16 in its Sim entry, so $10000 is one above the largest allowed value.
        w.pages->CpuPage()->CPURegistersGrid()->item(1, 2)->setText("$10000");
        w.tabs.setCurrentWidget(w.flash);
        QCOMPARE(w.tabs.currentWidget(), w.cpu); // refused
        QCOMPARE(w.world.notifier.Last(), std::string("SYPCR value must be less than or equal to $FFFF"));

        w.pages->CpuPage()->CPURegistersGrid()->item(1, 2)->setText("$1234");
        w.pages->CpuPage()->WriteToMemoryGrid()->item(0, 0)->setText("$2000");
        w.pages->CpuPage()->WriteToMemoryGrid()->item(0, 1)->setText("$12");
        w.pages->CpuPage()->WriteToMemoryGrid()->item(0, 2)->setText("8");
        // With a valid SIM value the page may be left, and leaving commits. The value reaches
        // simRegisters, the filled memory row becomes one action, and its blank Write/Read column
        // is shown as 0.
        w.tabs.setCurrentWidget(w.flash);
        QCOMPARE(w.tabs.currentWidget(), w.flash);
        QCOMPARE(w.world.model.simRegisters[1].value, 0x1234u);
        QCOMPARE(w.world.model.memoryList.size(), std::size_t(1));
        QCOMPARE(w.pages->CpuPage()->WriteToMemoryGrid()->item(0, 3)->text(), QString("0"));
    }

    void leavingStopsOnTheBadCell()
    {
        // Whichever grid and cell the check stops at is the one selected, in view and
        // open for typing; the corrected value typed there lets the user leave.
        enum GridId { Sim, Memory, Tlb };
        // Memory rows 150 and 399 and TLB row 40 lie below the first screen of their grids, so
        // those cases also check scrolling. The bySave cases check the same refusals when they are
        // reached through saving.
        const struct {
            GridId grid;
            int row, column;
            QStringList cells;  // the row's texts, from column 0 (the SIM grid: the value only)
            const char *message;
            const char *fix;
            bool bySave = false;  // File > Save ... from the Program tab instead of leaving the page
        } cases[] = {
            {Sim, 1, 2, {"$10000"}, "SYPCR value must be less than or equal to $FFFF", "$1234"},
            {Sim, 1, 2, {"$10000"}, "SYPCR value must be less than or equal to $FFFF", "$1234", true},
            {Memory, 150, 1, {"$2000", "$100", "8", "0"}, "value at $2000 must be less than or equal to $FF", "$12", true},
            {Sim, 2, 2, {"zz"}, "zz is not a valid number. Entry Ignored", "1"},
            {Memory, 0, 2, {"$2000", "$1", "24", "0"}, "Memory Location Size must be 8,16,32 or 64", "8"},
            {Memory, 150, 1, {"$2000", "$100", "8", "0"}, "value at $2000 must be less than or equal to $FF", "$12"},
            {Memory, 3, 3, {"$2000", "$1", "8", "2"}, "Write/Read Memory value at $2000 must be either 0 or 1", "1"},
            {Memory, 399, 0, {"SPRjunk", "$1", "8", "0"}, "junk is not a valid number. Entry Ignored", "$3000"},
            {Tlb, 0, 2, {"1", "$1", "", "$1", "$1"}, "Field is Blank. Entry Ignored", "$2"},
            {Tlb, 40, 4, {"5", "$1", "$1", "$1", "zz"}, "zz is not a valid number. Entry Ignored", "$12345678"},
        };
        for (const auto &c : cases) {
            const QString label = QString("%1 row %2 column %3").arg(c.message).arg(c.row).arg(c.column);
            // Each case builds a fresh Window, so no state left by an earlier case can hide a
            // failure.
            Window w;
            w.tabs.activateWindow();
            // The window must be active for a cell editor to hold the application focus that is
            // checked below.
            QVERIFY(QTest::qWaitForWindowActive(&w.tabs));
            // TLB cases pick the chip for which the TLB tab is shown; the others pick the chip
            // with three SIM registers.
            w.Click(w.pages->CpuPage()->CPUOutline(), c.grid == Tlb ? "Freescale" : "Motorola",
                    c.grid == Tlb ? "MPC8548" : "MPC860");
            QWidget *page = c.grid == Tlb ? w.tlb : w.cpu;
            QTableWidget *grid = c.grid == Sim      ? w.pages->CpuPage()->CPURegistersGrid()
                                 : c.grid == Memory ? w.pages->CpuPage()->WriteToMemoryGrid()
                                                    : w.pages->TlbPage()->SetGrid();
            // The Program tab is current from the start, so save cases never open the page, and
            // the check reached by saving must switch to it itself.
            if (!c.bySave)
                w.tabs.setCurrentWidget(page);
            for (int i = 0; i < c.cells.size(); ++i)
                grid->item(c.row, c.grid == Sim ? 2 : i)->setText(c.cells[i]);
            // The current cell and the focus are moved away, so the checks below see what the
            // refusal set rather than what setup left.
            grid->setCurrentCell(0, 0);
            w.tabs.setFocus();

            if (c.bySave) {
                w.world.notifier.Clear();
                TempDir dir("pages-save");
                w.pages->chooseFile = [&](const ConfigPages::FileDialogRequest &) { return dir.Name("board.crv"); };
                // Saving returns false and writes no file when a page check refuses, and the
                // case's message is the first one reported.
                QVERIFY(!w.pages->SaveConfigFileClick(&w.tabs, nullptr, dir.path.string()));
                QVERIFY(!std::filesystem::exists(dir.Name("board.crv")));
                QVERIFY(!w.world.notifier.entries.empty());
                QCOMPARE(w.world.notifier.entries.front().text, std::string(c.message));
            } else {
                w.tabs.setCurrentWidget(w.program);
                QCOMPARE(w.world.notifier.Last(), std::string(c.message));
            }
            QVERIFY2(w.tabs.currentWidget() == page, qPrintable(label));
            QCOMPARE(grid->currentRow(), c.row);
            QCOMPARE(grid->currentColumn(), c.column);
            QCOMPARE(grid->selectedItems(), QList<QTableWidgetItem *>{grid->item(c.row, c.column)});
            // The bad cell lies inside the visible viewport, so rows far down must have been
            // scrolled to.
            QVERIFY2(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(c.row, c.column))),
                     qPrintable(label));
            // The cell's editor has the focus with the bad text selected.
            auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY2(editor && grid->isAncestorOf(editor), qPrintable(label));
            QCOMPARE(editor->text(), grid->item(c.row, c.column)->text());
            QCOMPARE(editor->selectedText(), editor->text());
            QWidget *focus = editor;

            QTest::keyClicks(focus, c.fix);  // replaces the selected bad text
            w.tabs.setCurrentWidget(w.program);
            // Leaving now succeeds and the cell holds the typed fix, so the editor's text was
            // written back to the grid.
            QVERIFY2(w.tabs.currentWidget() == w.program, qPrintable(label));
            QCOMPARE(grid->item(c.row, c.column)->text(), QString(c.fix));
        }
    }

    void flashPageShowsSectors()
    {
        Window w;
        TFlashPage *page = w.pages->FlashPage();
        page->FlashStartsAtEdit()->setText("$01000000");
        w.Click(page->FlashOutline(), "AMD", "Am29LV160");
        QTableWidget *grid = page->FlashSectorGrid();
        QCOMPARE(grid->rowCount(), 4);
        QCOMPARE(grid->item(1, 1)->text(), QString("32K"));
        // With the start at $01000000 and sector sizes of 8K and then 32K each (SectorSize, then
        // SectorSize2), the fourth sector starts at $01000000 + $2000 + $8000 + $8000 = $01012000.
        QCOMPARE(grid->item(3, 2)->text(), QString("$01012000"));
        QCOMPARE(page->FlashWidthComboBox()->count(), 2);

        w.Choose(page->FlashChipsPerSectorComboBox(), "2");
        // Two chips per sector double every size: $01000000 + $4000 + $10000 + $10000 = $01024000.
        QCOMPARE(grid->item(3, 2)->text(), QString("$01024000"));
        w.Choose(page->FlashWidthComboBox(), "16");
        QVERIFY(page->EndianChangedBox()->isEnabled());
        w.Choose(page->FlashWidthComboBox(), "8");
        QVERIFY(!page->EndianChangedBox()->isEnabled());

        page->FlashStartsAtEdit()->setText("0");
        // setText does not emit editingFinished, so the signal is sent by hand; the plain 0 comes
        // back padded to eight hex digits.
        emit page->FlashStartsAtEdit()->editingFinished();
        QCOMPARE(grid->item(0, 2)->text(), QString("$00000000"));

        // Entering and leaving the flash page copies its fields into the model, where the start
        // appears as the redisplayed text.
        w.tabs.setCurrentWidget(w.flash);
        w.tabs.setCurrentWidget(w.program);
        QCOMPARE(w.world.model.flashStartText, std::string("$00000000"));
        QCOMPARE(w.world.model.flashChipsMainText, std::string("2"));
    }

    void scanChainPageEditsTheChain()
    {
        Window w;
        const int chainTab = w.tabs.indexOf(w.chain);
        // The scan chain tab stays hidden until the multi-target box is checked on a chip that
        // enables it.
        QVERIFY(!w.tabs.isTabVisible(chainTab));
        w.Click(w.pages->CpuPage()->CPUOutline(), "Intel", "IXP425");
        QTest::mouseClick(w.pages->CpuPage()->MultiTargetBox(), Qt::LeftButton);
        QVERIFY(w.tabs.isTabVisible(chainTab));
        w.tabs.setCurrentWidget(w.chain);
        TScanChainPage *page = w.pages->ScanChainPage();
        QListWidget *list = page->DeviceList();
        // The list starts with the chosen CPU as a checked line labelled vendor - chip.
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("Intel - IXP425"));
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);

        w.Choose(page->ManufacturerBox(), "Unknown");
        QVERIFY(!page->ChipBox()->isEnabled());
        QVERIFY(page->IrLengthEdit()->isEnabled());
        QTest::keyClicks(page->IrLengthEdit(), "5");
        QTest::keyClicks(page->BypassLengthEdit(), "1");
        page->UseToProgramBox()->click(); // clears it
        QTest::mouseClick(page->AddButton(), Qt::LeftButton);
        QCOMPARE(list->count(), 2);
        // An Unknown device is labelled with its IR and bypass lengths, IR first. It stays
        // unchecked because its use-to-program box was cleared.
        QCOMPARE(list->item(1)->text(), QString("Unknown CPU 5/1"));
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
        QVERIFY(page->RemoveButton()->isEnabled());

        // A click on the other line's check box leaves the marks alone.
        list->item(1)->setCheckState(Qt::Checked);
        emit list->itemClicked(list->item(1));
        QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(0)->checkState(), Qt::Checked);
        QCOMPARE(page->IrLengthEdit()->text(), QString("5"));

        QTest::mouseClick(page->RemoveButton(), Qt::LeftButton);
        QCOMPARE(list->count(), 1);
        QTest::mouseClick(page->RemoveButton(), Qt::LeftButton); // disabled now: nothing happens
        QCOMPARE(list->count(), 1);
    }

    void tlbPageFollowsTheCpuAndChecksItsGrid()
    {
        Window w;
        const int tlbTab = w.tabs.indexOf(w.tlb);
        QVERIFY(!w.tabs.isTabVisible(tlbTab));
        w.Click(w.pages->CpuPage()->CPUOutline(), "Freescale", "MPC8548");
        QVERIFY(w.tabs.isTabVisible(tlbTab));
        TTlbPage *page = w.pages->TlbPage();
        int reads = 0;
        // The read from the target is replaced by a fill of tlbCurrent followed by a redisplay,
        // and reads counts the calls.
        page->readTarget = [&] {
            ++reads;
            w.world.model.tlbCurrent = {{1, 0x200, 2, 3, 4}};
            w.world.controller.ShowCurrentTlbEntries();
        };
        QTest::mouseClick(page->UpdateButton(), Qt::LeftButton);
        QCOMPARE(reads, 1);
        QCOMPARE(page->CurrentGrid()->rowCount(), 1);
        // The entry's 0x200 field is shown as $0200, padded to four hex digits.
        QCOMPARE(page->CurrentGrid()->item(0, 1)->text(), QString("$0200"));
        QTest::mouseClick(page->AddButton(), Qt::LeftButton);
        // Add copies the current entry into the first row of the grid to set, starting with its
        // entry number 1.
        QCOMPARE(page->SetGrid()->item(0, 0)->text(), QString("1"));

        w.tabs.setCurrentWidget(w.tlb);
        page->SetGrid()->item(1, 0)->setText("70");
        page->SetGrid()->item(1, 1)->setText("$1");
        page->SetGrid()->item(1, 2)->setText("$1");
        page->SetGrid()->item(1, 3)->setText("$1");
        page->SetGrid()->item(1, 4)->setText("$1");
        w.tabs.setCurrentWidget(w.program);
        // Entry number 70 is reported, and both grid rows, including the one with that number, are
        // taken into tlbToSet.
        QCOMPARE(w.world.notifier.Last(), std::string("Invalid Entry Number 70"));
        QCOMPARE(w.tabs.currentWidget(), w.program); // reported, but allowed
        QCOMPARE(w.world.model.tlbToSet.size(), std::size_t(2));

        // Choosing a chip without a TLB page hides the tab and empties the grid to set.
        w.Click(w.pages->CpuPage()->CPUOutline(), "Motorola", "MPC860");
        QVERIFY(!w.tabs.isTabVisible(tlbTab));
        QCOMPARE(page->SetGrid()->item(0, 0)->text(), QString());
    }

    void saveAndOpenThroughTheDialogs()
    {
        TempDir dir("pages-dialogs");
        Settings settings(dir.Name("burnmate.ini"));
        // The zero-time timer fires inside the modal dialog's own event loop, after the dialog is
        // shown. So answer must be called before the click that opens the dialog, which blocks
        // until the dialog is accepted.
        const auto answer = [](const std::string &file) {
            QTimer::singleShot(0, [file] {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                dialog->selectFile(QString::fromStdString(file));
                // DirectConnection runs accept at once, which closes the dialog with the selected
                // file.
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            });
        };
        const std::string file = dir.Name("board.crv");
        {
            Window w;
            w.Click(w.pages->CpuPage()->CPUOutline(), "Motorola", "MPC860");
            w.Click(w.pages->FlashPage()->FlashOutline(), "AMD", "Am29F040");
            answer(file);
            w.pages->SaveConfigFileClick(&w.tabs, &settings, dir.path.string());
            QVERIFY(std::filesystem::exists(file));
            // A successful save puts the saved file's name at the end of the window title.
            QCOMPARE(w.world.model.windowTitle, std::string("Corvane Flash Memory Programmer - board.crv"));
        }
        // A new Settings object reads the file from disk, which shows the saved path was written
        // there.
        QCOMPARE(Settings(dir.Name("burnmate.ini")).ReadConfigurationFile(), file);
        Window w;
        answer(file);
        w.pages->OpenConfigFileClick(&w.tabs, &settings, dir.path.string());
        QCOMPARE(w.world.model.cpuTypeText, std::string("MPC860"));
        QCOMPARE(w.world.model.flashDeviceText, std::string("Am29F040"));
        // Opening restores the flash device and rebuilds its eight-row sector grid, with no
        // report.
        QCOMPARE(w.pages->FlashPage()->FlashSectorGrid()->rowCount(), 8);
        QVERIFY(w.world.notifier.entries.empty());
    }
};

QTEST_MAIN(ConfigPagesTest)
#include "ConfigPagesTest.moc"
