// What the operation dialogs do with what is typed into them, typed key by key
// with the event loop (and the window's sequence timer) running between the
// keys, on the simulated demo board: the typed values are the ones used, a file
// is read before anything is erased, no earlier success stays on screen, a
// file outside the flash is pointed out, a whole-chip erase asks first, and a
// remembered file that is gone is dropped without boxes.
#include "AppContext.h"
#include "FlashOperationDialogs.h"
#include "ReadOperationDialogs.h"
#include "SRecordWriter.h"
#include "SimControl.h"
#include "TBDMToFlashProgrammer.h"
#include "THelpViewer.h"
#include "TTargetComm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include "DialogTestSupport.h"
#include "SimWindow.h"
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The main window on the demo setup, the simulated chip without its waits.
struct DemoWindow : SimWindow {
    using SimWindow::SimWindow;
    bool Start()
    {
        if (window->FormCreate() != AppContext::StartupResult::Ready)
            return false;
        notifier.Clear();
        sim = std::make_unique<SimControl>(*context->targetComm);
        return sim->factory_reset(nullptr) == 0 && sim->set("TimeScale", "0") == 0;
    }
    std::vector<unsigned char> Flash(std::uint64_t address, std::size_t count)
    {
        std::vector<unsigned char> bytes(count);
        if (sim->read_memory(0, address, bytes.data(), count) != 0)
            bytes.clear();
        return bytes;
    }
    QString File(const QString &name) const { return folder.path + "/" + name; }

    std::unique_ptr<SimControl> sim;
};

// Replaces what `edit` holds by typing `text` as a person does: one key at a
// time, the event loop (and with it the sequence timer) running in between.
void TypeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    for (QChar c : text) {
        QTest::keyClicks(edit, QString(c));
        QTest::qWait(15);
    }
    QTest::qWait(50);
}

// A small S-record file: `count` bytes 0, 1, 2 ... from `address`.
bool WriteImage(const QString &path, std::uint32_t address, std::size_t count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = std::uint8_t(i);
    for (std::size_t at = 0; at < count; at += 32) {
        const std::size_t n = std::min<std::size_t>(32, count - at);
        f.write((S3Record(address + std::uint32_t(at), data.data() + at, n) + "\n").c_str());
    }
    f.write("S70500000000FA\n");
    return true;
}

// Types a value and a range into the Fill dialog.
void TypeFill(TFillDialogForm *d, const QString &value, const QString &from, const QString &to)
{
    TypeInto(d->FillValueEdit, value);
    TypeInto(d->FillFromEdit, from);
    TypeInto(d->FillToEdit, to);
}

// Types a file name and a range into the Upload dialog.
void TypeUpload(TUploadFlashForm *d, const QString &file, const QString &start, const QString &end)
{
    TypeInto(d->UploadToFileEdit, file);
    TypeInto(d->StartUploadAtEdit, start);
    TypeInto(d->EndUploadAtEdit, end);
}

// Presses the dialog's `button`, then reads its result line and bar a moment later.
template <class Dialog>
QStringList PressAndRead(Dialog *d, QPushButton *button)
{
    button->click();
    QTest::qWait(100);
    return {d->InProgressLabel()->text(), QString::number(d->InProgressGauge()->value())};
}

std::vector<unsigned char> Counting(std::size_t count)
{
    std::vector<unsigned char> v(count);
    for (std::size_t i = 0; i < count; ++i)
        v[i] = static_cast<unsigned char>(i);
    return v;
}

} // namespace

class OperationInputsTest : public QObject {
    Q_OBJECT
private slots:
    void typedValuesAreTheOnesUsed();
    void programReadsTheFileBeforeErasing();
    void aFileThatIsNotAProgramFileIsOneMessage();
    void noEarlierResultAfterTheInputsChange();
    void refusedRangesStandInTheResultLine();
    void wholeChipEraseAsksFirst();
    void rememberedFileThatIsGoneIsDroppedQuietly();
    void sectorListsShowAddresses();
    void f1OpensTheDialogsOwnHelpPage();
    void programShowsStepsBytesAndWhereACancelStopped();
    void droppedAndRecentFilesAndVerifyOffersTheProgrammedOne();
    void fileDroppedOnAWindowFieldOpensProgram();
};

void OperationInputsTest::typedValuesAreTheOnesUsed()
{
    DemoWindow w("typed-values");
    QVERIFY(w.Start());
    const QString image = w.File("counting.s19");
    QVERIFY(WriteImage(image, 0, 256));

    // Program: the file at a typed start address.
    QString label;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        TypeInto(d->ProgramFromFileEdit, image);
        d->StartProgrammingAtEdit->setFocus();  // leaving the file box reads the file
        TypeInto(d->StartProgrammingAtEdit, "0x10000");
        QCOMPARE(d->StartProgrammingAtEdit->text(), QString("0x10000"));
        d->ProgramButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 30000);
        label = d->InProgressLabel()->text();
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    QCOMPARE(label, QString("Program/Verify Complete"));
    QCOMPARE(w.Flash(0x10000, 256), Counting(256));
    QCOMPARE(w.Flash(0, 4), std::vector<unsigned char>(4, 0xFF));

    // Fill: a typed value over a typed range.
    label.clear();
    OnDialog<TFillDialogForm>([&](TFillDialogForm *d) {
        TypeFill(d, "0x5A", "0x20000", "0x2003F");
        d->FillButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Fill Complete"), 30000);
        label = d->InProgressLabel()->text();
        d->reject();
    });
    w.window->Button(ProgramButton::Fill)->click();
    QCOMPARE(label, QString("Fill Complete"));
    QCOMPARE(w.Flash(0x20000, 64), std::vector<unsigned char>(64, 0x5A));
    QCOMPARE(w.Flash(0x20040, 1), std::vector<unsigned char>(1, 0xFF));

    // Upload: a typed range.
    const QString upload = w.File("upload.s19");
    label.clear();
    OnDialog<TUploadFlashForm>([&](TUploadFlashForm *d) {
        TypeUpload(d, upload, "0x10020", "0x1003F");
        d->UploadButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Upload Complete"), 30000);
        label = d->InProgressLabel()->text();
        d->reject();
    });
    w.window->Button(ProgramButton::UploadFlash)->click();
    QCOMPARE(label, QString("Upload Complete"));
    QFile uploaded(upload);
    QVERIFY(uploaded.open(QIODevice::ReadOnly));
    const std::vector<unsigned char> expected = Counting(64);
    QCOMPARE(QString::fromLatin1(uploaded.readAll()),
             QString::fromStdString(S3Record(0x10020, expected.data() + 32, 32) + "\n" + kS9Termination + "\n"));
    QVERIFY2(w.notifier.entries.empty(), w.notifier.Last().c_str());

    // Addresses that are not numbers: said, and nothing starts.
    struct Refused {
        const char *from;
        const char *message;
    };
    for (const Refused &r : {Refused{"xyz", "xyz is not a valid number. Entry Ignored"},
                             Refused{"", "Field is Blank. Entry Ignored"}}) {
        w.notifier.Clear();
        const QString never = w.File("never.s19");
        OnDialog<TUploadFlashForm>([&](TUploadFlashForm *d) {
            TypeUpload(d, never, r.from, "0x100FF");
            d->UploadButton->click();
            QTest::qWait(100);
            QVERIFY(d->UploadButton->isEnabled());
            d->reject();
        });
        w.window->Button(ProgramButton::UploadFlash)->click();
        QCOMPARE(w.notifier.Texts(), std::vector<std::string>{r.message});
        QVERIFY(!QFile::exists(never));

        w.notifier.Clear();
        OnDialog<TFillDialogForm>([&](TFillDialogForm *d) {
            TypeFill(d, "0x00", r.from, "0x10");
            d->FillButton->click();
            QTest::qWait(100);
            d->reject();
        });
        w.window->Button(ProgramButton::Fill)->click();
        QCOMPARE(w.notifier.Texts(), std::vector<std::string>{r.message});
        QCOMPARE(w.Flash(0, 0x11), std::vector<unsigned char>(0x11, 0xFF));
    }
}

void OperationInputsTest::programReadsTheFileBeforeErasing()
{
    DemoWindow w("file-before-erase");
    QVERIFY(w.Start());
    const QString image = w.File("vanishing.s19");
    QVERIFY(WriteImage(image, 0x10000, 64));
    const unsigned char kept[] = {0x12, 0x34, 0x56, 0x78};
    QCOMPARE(w.sim->write_memory(0, 0x10100, kept, sizeof kept), 0);

    QString label;
    int percent = -1;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        TypeInto(d->ProgramFromFileEdit, image);
        d->EraseBeforeProgramCheckBox->setFocus();  // the file is read here
        QCOMPARE(d->LoadImageStartsAtEdit->text(), QString("0x00010000"));
        QVERIFY(QFile::remove(image));
        QTest::keyClick(d->EraseBeforeProgramCheckBox, Qt::Key_Space);
        QVERIFY(d->EraseBeforeProgramCheckBox->isChecked());
        QTest::keyClick(d->EraseBeforeProgramCheckBox, Qt::Key_Return);
        QTest::qWait(300);
        label = d->InProgressLabel()->text();
        percent = d->InProgressGauge()->value();
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    QCOMPARE(w.notifier.Texts(),
             std::vector<std::string>{"Unable to Open " + image.toStdString() + ": No such file or directory"});
    QCOMPARE(label, QString("Program Aborted"));
    QCOMPARE(percent, 0);
    QCOMPARE(w.Flash(0x10100, 4), std::vector<unsigned char>(kept, kept + 4));
}

// A file that is there but is no program file is one message naming it and
// saying why, not the reader's box followed by "Unable to Open".
void OperationInputsTest::aFileThatIsNotAProgramFileIsOneMessage()
{
    DemoWindow w("not-a-program-file");
    QVERIFY(w.Start());
    QByteArray relocatable(52, '\0');  // an ELF object file (type 1), not an executable
    relocatable.replace(0, 6, QByteArray("\x7F" "ELF\x01\x01"));
    relocatable[16] = 1;
    const struct {
        const char *name;
        QByteArray content;
        const char *why;
    } cases[] = {
        {"notes.txt", "A text file that happens\nto be chosen.\n",
         "Error reading file (no S-record, Intel hex or ELF line in it)"},
        {"gap.s19", "\nS1130000000102030405060708090A0B0C0D0E0F74\n",
         "Error reading file (an empty line before any S-record, Intel hex or ELF line)"},
        {"tiny.s19", "S1", "unknown file type"},
        {"object.elf", relocatable, "not an Executable ELF File"},
    };
    for (const auto &c : cases) {
        const QString file = w.File(c.name);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(c.content) == c.content.size());
        f.close();
        w.notifier.Clear();
        bool programOn = true;
        OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
            TypeInto(d->ProgramFromFileEdit, file);
            d->StartProgrammingAtEdit->setFocus();  // leaving the file box reads the file
            QTest::qWait(50);
            programOn = d->ProgramButton->isEnabled();
            d->reject();
        });
        w.window->Button(ProgramButton::Program)->click();
        QCOMPARE(w.notifier.Texts(), std::vector<std::string>{"Unable to Open " + file.toStdString() + ": " + c.why});
        QVERIFY(!programOn);
    }
}

void OperationInputsTest::noEarlierResultAfterTheInputsChange()
{
    DemoWindow w("no-earlier-result");
    QVERIFY(w.Start());
    const QString inside = w.File("inside.s19"), outside = w.File("outside.s19");
    QVERIFY(WriteImage(inside, 0x8000, 64));
    QVERIFY(WriteImage(outside, 0x00400000, 64));  // past the 2 MiB of the demo flash

    QStringList labels;
    QString note;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        TypeInto(d->ProgramFromFileEdit, inside);
        d->StartProgrammingAtEdit->setFocus();
        QVERIFY(d->NoteLabel()->isHidden());
        d->ProgramButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 30000);
        // Another file: the old result goes as it is chosen, and the dialog says
        // where this one's own addresses lie before Program is pressed.
        TypeInto(d->ProgramFromFileEdit, outside);
        labels << d->InProgressLabel()->text();
        d->StartProgrammingAtEdit->setFocus();
        QTest::qWait(50);
        note = d->NoteLabel()->isVisible() ? d->NoteLabel()->text() : QString();
        // Moved to where it does not fit: refused, and nothing old is shown.
        TypeInto(d->StartProgrammingAtEdit, "0x1FFFF0");
        labels << PressAndRead(d, d->ProgramButton);
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    QCOMPARE(labels, (QStringList{"", "", "0"}));
    QCOMPARE(note, QString("The file's addresses 0x00400000 - 0x0040003F lie outside the flash (0x00000000 - "
                           "0x001FFFFF): it goes where Start Programming At says"));
    QCOMPARE(w.notifier.Texts(), std::vector<std::string>{"0x001FFFF0 - 0x0020002F is not within flash address range"});
}

// Fill and Upload refuse a range past the flash in a box and in the result
// line, in place of the earlier success; nothing is written.
void OperationInputsTest::refusedRangesStandInTheResultLine()
{
    DemoWindow w("refused-ranges");
    QVERIFY(w.Start());
    const QString fillRefusal = "Fill Range Must Lie Within the Flash : 0x00000000 to 0x001FFFFF";
    const QString uploadRefusal = "Invalid Upload Address Range, Upload Aborted";
    QStringList labels;
    OnDialog<TFillDialogForm>([&](TFillDialogForm *d) {
        TypeFill(d, "0x5A", "0x100", "0x10F");
        d->FillButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Fill Complete"), 30000);
        TypeInto(d->FillValueEdit, "0x00");
        TypeInto(d->FillToEdit, "0x200000");  // one past the 2 MiB of the demo flash
        labels << PressAndRead(d, d->FillButton);
        d->reject();
    });
    w.window->Button(ProgramButton::Fill)->click();
    QCOMPARE(w.Flash(0x100, 16), std::vector<unsigned char>(16, 0x5A));
    QCOMPARE(w.Flash(0x110, 1), std::vector<unsigned char>(1, 0xFF));

    const QString upload = w.File("upload.s19");
    QByteArray first;
    OnDialog<TUploadFlashForm>([&](TUploadFlashForm *d) {
        TypeUpload(d, upload, "0x100", "0x1FF");
        d->UploadButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Upload Complete"), 30000);
        QFile f(upload);
        QVERIFY(f.open(QIODevice::ReadOnly));
        first = f.readAll();
        TypeInto(d->EndUploadAtEdit, "0x200000");
        labels << PressAndRead(d, d->UploadButton);
        d->reject();
    });
    w.window->Button(ProgramButton::UploadFlash)->click();
    QFile after(upload);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), first);
    QVERIFY(!first.isEmpty());

    QCOMPARE(labels, (QStringList{fillRefusal, "0", uploadRefusal, "0"}));
    QCOMPARE(w.notifier.Texts(), (std::vector<std::string>{fillRefusal.toStdString(), uploadRefusal.toStdString()}));
}

void OperationInputsTest::wholeChipEraseAsksFirst()
{
    DemoWindow w("chip-erase-asks");
    QVERIFY(w.Start());
    const unsigned char data[] = {0xAB, 0xCD};
    QCOMPARE(w.sim->write_memory(0, 0x8000, data, sizeof data), 0);

    // Cancel (the default), then OK; a sector erase goes ahead unasked.
    for (bool answer : {false, true}) {
        w.notifier.Clear();
        w.notifier.confirmAnswers = {answer};
        QString label;
        OnDialog<TEraseDialogForm>([&](TEraseDialogForm *d) {
            QVERIFY(d->EraseEntireChip->isChecked());
            QTest::keyClick(d->EraseButton, Qt::Key_Return);
            if (answer)
                QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Chip Erase Complete"), 30000);
            label = d->InProgressLabel()->text();
            d->reject();
        });
        w.window->Button(ProgramButton::Erase)->click();
        QCOMPARE(w.notifier.entries.size(), std::size_t(1));
        QCOMPARE(w.notifier.entries[0].kind, RecordingNotifier::Kind::Confirm);
        QCOMPARE(w.notifier.entries[0].title, std::string("Erase"));
        QCOMPARE(w.Flash(0x8000, 2), answer ? std::vector<unsigned char>(2, 0xFF)
                                            : std::vector<unsigned char>(data, data + 2));
        QCOMPARE(label, answer ? QString("Chip Erase Complete") : QString());
    }
    QCOMPARE(w.sim->write_memory(0, 0x8000, data, sizeof data), 0);
    w.notifier.Clear();
    OnDialog<TEraseDialogForm>([&](TEraseDialogForm *d) {
        d->EraseSpecificSectors->setChecked(true);
        d->EraseFromSectorComboBox->setCurrentIndex(3);
        d->EraseButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text().endsWith("Complete"), true, 30000);
        d->reject();
    });
    w.window->Button(ProgramButton::Erase)->click();
    QVERIFY2(w.notifier.entries.empty(), w.notifier.Last().c_str());
    QCOMPARE(w.Flash(0x8000, 2), std::vector<unsigned char>(2, 0xFF));
}

void OperationInputsTest::rememberedFileThatIsGoneIsDroppedQuietly()
{
    DemoWindow w("remembered-gone");
    QVERIFY(w.Start());
    const QString gone = w.File("gone.s19");
    w.context->settings->lastFiles.program = gone.toStdString();
    w.context->settings->lastFiles.verify = gone.toStdString();

    QStringList seen;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        seen << d->ProgramFromFileEdit->text() << d->NoteLabel()->text();
        QVERIFY(!d->ProgramButton->isEnabled());
        d->ProgramBrowseButton->setFocus();  // leaving the empty box reads nothing
        QTest::qWait(50);
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    OnDialog<TVerifyDialogForm>([&](TVerifyDialogForm *d) {
        seen << d->VerifyFromFileEdit->text();
        d->reject();
    });
    w.window->Button(ProgramButton::Verify)->click();
    QCOMPARE(seen, (QStringList{"", "The last file used, " + gone + ", is no longer there", ""}));
    QVERIFY2(w.notifier.entries.empty(), w.notifier.Last().c_str());
}

void OperationInputsTest::sectorListsShowAddresses()
{
    DemoWindow w("sector-lists");
    QVERIFY(w.Start());
    // The demo chip is bottom-boot: 16, 8, 8 and 32 KiB, then 64 KiB sectors.
    const QStringList expected{"1 \u2014 0x00000000\u20130x00003FFF", "4 \u2014 0x00008000\u20130x0000FFFF",
                               "35 \u2014 0x001F0000\u20130x001FFFFF"};
    const auto items = [](QComboBox *box) {
        return QStringList{box->itemText(0), box->itemText(3), box->itemText(box->count() - 1)};
    };
    QList<QStringList> seen;
    OnDialog<TEraseDialogForm>([&](TEraseDialogForm *d) {
        seen << items(d->EraseFromSectorComboBox) << items(d->EraseToSectorComboBox);
        // Sector 4 chosen from the list by its text is the one erased.
        d->EraseSpecificSectors->setChecked(true);
        d->EraseFromSectorComboBox->setCurrentIndex(3);
        d->EraseToSectorComboBox->setCurrentIndex(d->EraseToSectorComboBox->findText(expected[1]));
        d->EraseButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text().endsWith("Complete"), true, 30000);
        d->reject();
    });
    const unsigned char data[] = {0x11, 0x22};
    QCOMPARE(w.sim->write_memory(0, 0x7FFE, data, 2), 0);
    QCOMPARE(w.sim->write_memory(0, 0xFFFE, data, 2), 0);
    QCOMPARE(w.sim->write_memory(0, 0x10000, data, 2), 0);
    w.window->Button(ProgramButton::Erase)->click();
    QCOMPARE(w.Flash(0x7FFE, 2), std::vector<unsigned char>(data, data + 2));
    QCOMPARE(w.Flash(0xFFFE, 2), std::vector<unsigned char>(2, 0xFF));
    QCOMPARE(w.Flash(0x10000, 2), std::vector<unsigned char>(data, data + 2));
    OnDialog<TBlankCheckDialogForm>([&](TBlankCheckDialogForm *d) {
        seen << items(d->FromComboBox) << items(d->ToComboBox);
        d->reject();
    });
    w.window->Button(ProgramButton::BlankCheck)->click();
    OnDialog<TChecksumDialogForm>([&](TChecksumDialogForm *d) {
        seen << items(d->FromComboBox);
        d->reject();
    });
    w.window->Button(ProgramButton::Checksum)->click();
    QCOMPARE(seen.size(), 5);
    for (const QStringList &list : seen)
        QCOMPARE(list, expected);
}

void OperationInputsTest::f1OpensTheDialogsOwnHelpPage()
{
    DemoWindow w("help-key");
    QVERIFY(w.Start());
    const struct {
        ProgramButton button;
        const char *page;
    } cases[] = {
        {ProgramButton::Program, "program.html"},        {ProgramButton::Verify, "verify.html"},
        {ProgramButton::Erase, "erase.html"},            {ProgramButton::BlankCheck, "blank-check.html"},
        {ProgramButton::Checksum, "checksum.html"},      {ProgramButton::Fill, "fill.html"},
        {ProgramButton::UploadFlash, "upload.html"},     {ProgramButton::TargetMemory, "target-memory.html"},
        {ProgramButton::FlashId, "flash-id.html"},
    };
    for (const auto &c : cases) {
        int page = -1;
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !QTest::qWaitForWindowActive(dialog))
                return;
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_F1);
            // The viewer belongs to the dialog: a modal dialog blocks every other window.
            if (auto *viewer = dialog->findChild<THelpViewer *>()) {
                page = viewer->CurrentPage();
                shown = viewer->isVisible();
            }
            dialog->reject();
        });
        w.window->Button(c.button)->click();
        QVERIFY2(shown, c.page);
        QCOMPARE(page, THelpViewer::PageOf(c.page));
    }
}

// Under the bar: which step of erase-then-program runs, bytes of the total,
// speed and time left; afterwards what the run did. A cancelled run's log line
// says where it stopped, and the flash holds the file up to there.
void OperationInputsTest::programShowsStepsBytesAndWhereACancelStopped()
{
    DemoWindow w("program-progress");
    QVERIFY(w.Start());
    const QString first = w.File("first.s19"), second = w.File("second.s19");
    QVERIFY(WriteImage(first, 0x10000, 0x10000));  // the 64 KiB sector 5
    {
        // The same range, other data: 3, 4, 5 ... repeating.
        QFile f(second);
        QVERIFY(f.open(QIODevice::WriteOnly));
        std::vector<std::uint8_t> data(0x10000);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = std::uint8_t(i + 3);
        for (std::size_t at = 0; at < data.size(); at += 32)
            f.write((S3Record(0x10000 + std::uint32_t(at), data.data() + at, 32) + "\n").c_str());
        f.write("S70500000000FA\n");
    }
    const auto run = [&](const QString &file, const std::function<void(TProgramDialogForm *)> &during) {
        OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
            TypeInto(d->ProgramFromFileEdit, file);
            d->EraseBeforeProgramCheckBox->setFocus();
            if (!d->EraseBeforeProgramCheckBox->isChecked())
                QTest::keyClick(d->EraseBeforeProgramCheckBox, Qt::Key_Space);
            QTest::keyClick(d->EraseBeforeProgramCheckBox, Qt::Key_Return);
            during(d);
            d->reject();
        });
        w.window->Button(ProgramButton::Program)->click();
    };

    QStringList details;
    QString summary;
    run(first, [&](TProgramDialogForm *d) {
        QElapsedTimer t;
        t.start();
        while (d->InProgressLabel()->text() != "Program/Verify Complete" && t.elapsed() < 30000) {
            const QString now = d->DetailLabel()->text();
            if (details.isEmpty() || details.last() != now)
                details << now;
            QTest::qWait(5);
        }
        summary = d->DetailLabel()->text();
    });
    const auto seen = [&](const QString &start) {
        return std::any_of(details.begin(), details.end(), [&](const QString &d) { return d.startsWith(start); });
    };
    QVERIFY2(seen("Step 1 of 2, erase: 64.0 KiB of 64.0 KiB"), qPrintable(details.join(" | ")));
    QVERIFY2(seen("Step 2 of 2, program: "), qPrintable(details.join(" | ")));
    const QString range = QString::fromUtf8("0x00010000\u20130x0001FFFF");
    // The dialog shows the file in its own box; the log line names it.
    static const QRegularExpression done(QString::fromUtf8("^(0x\\w+\u20130x\\w+), 64.0 KiB in [0-9.]+ s(, [0-9.]+ [KM]?i?B/s)?$"));
    const QRegularExpressionMatch m = done.match(summary);
    QVERIFY2(m.hasMatch(), qPrintable(summary));
    QCOMPARE(m.captured(1), range);
    QVERIFY2(w.window->MessageLog()->toPlainText().contains("Program: Program/Verify Complete \u2014 " + first + ", " + summary),
             qPrintable(w.window->MessageLog()->toPlainText()));
    QCOMPARE(w.Flash(0x10000, 0x10000), Counting(0x10000));

    // Close while the second file is being programmed (the board at real speed).
    QCOMPARE(w.sim->set("TimeScale", "1"), 0);
    run(second, [&](TProgramDialogForm *d) {
        QTRY_VERIFY_WITH_TIMEOUT(d->DetailLabel()->text().startsWith("Step 2 of 2") && d->InProgressGauge()->value() >= 20,
                                 60000);
        d->ProgramCancelButton->click();
    });
    QCOMPARE(w.sim->set("TimeScale", "0"), 0);
    const QString log = w.window->MessageLog()->toPlainText();
    static const QRegularExpression stopped(
        QString::fromUtf8("Program: Cancelled by the user \u2014 (.*), 0x\\w+\u20130x\\w+, stopped in step 2 of 2 "
                          "\\(program\\) at 0x(\\w+) after [0-9.]+ s, [0-9.]+ KiB of 64.0 KiB done"));
    const QRegularExpressionMatch c = stopped.match(log);
    QVERIFY2(c.hasMatch(), qPrintable(log));
    QCOMPARE(c.captured(1), second);
    const std::uint64_t at = c.captured(2).toULongLong(nullptr, 16);
    QVERIFY2(at > 0x10000 && at < 0x20000, qPrintable(c.captured(2)));
    // Before the address: the second file; past the block being written there: erased.
    std::vector<unsigned char> expected(at - 0x10000);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = std::uint8_t(i + 3);
    QCOMPARE(w.Flash(0x10000, expected.size()), expected);
    const std::uint64_t past = std::min<std::uint64_t>(at + 1024, 0x20000);
    QCOMPARE(w.Flash(past, 0x20000 - past), std::vector<unsigned char>(0x20000 - past, 0xFF));
}

namespace {

// Drags `mime` over `receiver` (a widget, or a window's surface, which passes
// it on to the widget under the pointer as the platform's drags are passed)
// to `at` and drops it there.
bool DragAndDrop(QObject *receiver, const QPoint &at, const QMimeData &mime)
{
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &move);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
    return drop.isAccepted();
}

// Drags `file` (as a file manager does: one local URL) over `target` and drops it.
bool DropFile(QWidget *target, const QString &file)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    return DragAndDrop(target, target->rect().center(), mime);
}

} // namespace

// A file dropped on the main window opens Program with it; Verify then offers
// that file where Program put it; files used come back in the file box's
// recent list (kept in burnmate.ini); a file dropped on Verify is its file.
void OperationInputsTest::droppedAndRecentFilesAndVerifyOffersTheProgrammedOne()
{
    DemoWindow w("drop-and-recent");
    QVERIFY(w.Start());
    const QString a = w.File("a.s19"), b = w.File("b.s19");
    QVERIFY(WriteImage(a, 0, 128));
    QVERIFY(WriteImage(b, 0x20000, 64));

    // Dropped on the window: the Program dialog opens with the file read (once
    // the drop has returned, so the dialog's work is queued after it).
    QStringList seen;
    QVERIFY(DropFile(w.window.get(), a));
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        seen << d->ProgramFromFileEdit->text() << d->LoadImageEndsAtEdit->text();
        TypeInto(d->StartProgrammingAtEdit, "0x30000");  // moved
        d->ProgramButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 30000);
        d->reject();
    });
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QCOMPARE(seen, (QStringList{a, "0x0000007F"}));
    QCOMPARE(w.Flash(0x30000, 128), Counting(128));

    // Verify offers it, at the address it was programmed to, and it matches.
    seen.clear();
    OnDialog<TVerifyDialogForm>([&](TVerifyDialogForm *d) {
        seen << d->VerifyFromFileEdit->text() << d->StartVerifyingEdit->text();
        d->VerifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->InProgressLabel()->text().startsWith("Verif"), 30000);
        seen << d->InProgressLabel()->text();
        // Another file dropped on the dialog becomes its file.
        QVERIFY(DropFile(d, b));
        seen << d->VerifyFromFileEdit->text() << d->LoadImageStartsAtEdit->text();
        d->reject();
    });
    w.window->Button(ProgramButton::Verify)->click();
    QCOMPARE(seen, (QStringList{a, "0x00030000", "Flash Content Matches File", b, "0x00020000"}));

    // Program b, then the recent list shows b, a (newest first); picking a reads it.
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        QVERIFY(DropFile(d, b));
        d->ProgramButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 30000);
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    QCOMPARE(w.Flash(0x20000, 64), Counting(64));
    QStringList recent;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        QTimer::singleShot(100, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *item : menu->actions())
                recent << item->text();
            QTest::keyClick(menu, Qt::Key_Down);  // the first entry, then the second
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QVERIFY(QTest::qWaitForWindowActive(d));
        d->ProgramFromFileEdit->setFocus();
        QTest::keyClick(d->ProgramFromFileEdit, Qt::Key_Down);
        seen = {d->ProgramFromFileEdit->text(), d->LoadImageStartsAtEdit->text()};
        d->reject();
    });
    w.window->Button(ProgramButton::Program)->click();
    QCOMPARE(recent, (QStringList{b, a}));
    QCOMPARE(seen, (QStringList{a, "0x00000000"}));
    QFile ini(w.File("burnmate.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString settings = QString::fromLocal8Bit(ini.readAll());
    QVERIFY2(settings.contains("RecentProgramFile1=" + b) && settings.contains("RecentProgramFile2=" + a),
             qPrintable(settings));
}

namespace {

// Drops `mime` on `window`'s surface over the middle of `over`.
bool DropOnSurface(QWidget *window, QWidget *over, const QMimeData &mime)
{
    return window->windowHandle() &&
           DragAndDrop(window->windowHandle(), over->mapTo(window, over->rect().center()), mime);
}

} // namespace

// A file dropped on one of the main window's line edits opens Program with it,
// as a drop anywhere else on the window does (the edit would have taken the
// file's URL as its text); text dropped there is still the edit's.
void OperationInputsTest::fileDroppedOnAWindowFieldOpensProgram()
{
    DemoWindow w("drop-on-field");
    QVERIFY(w.Start());
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    const QString image = w.File("a.s19");
    QVERIFY(WriteImage(image, 0, 128));
    auto *ram = w.window->findChild<QLineEdit *>("TargetRamEdit");
    QVERIFY(ram && ram->isVisible() && !ram->isReadOnly());
    const QString ramBefore = ram->text();

    QMimeData file;  // as a file manager offers it: the URL, and as text
    file.setUrls({QUrl::fromLocalFile(image)});
    file.setText(QUrl::fromLocalFile(image).toString());
    QVERIFY(DropOnSurface(w.window.get(), ram, file));
    QString seen;
    OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
        seen = d->ProgramFromFileEdit->text();
        d->ProgramButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 30000);
        d->reject();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 10000);
    QCOMPARE(seen, image);
    QCOMPARE(ram->text(), ramBefore);
    QCOMPARE(w.Flash(0, 128), Counting(128));

    QMimeData text;
    text.setText("7");
    QVERIFY(DropOnSurface(w.window.get(), ram, text));
    QVERIFY2(ram->text() != ramBefore && ram->text().contains('7'), qPrintable(ram->text()));
}

QTEST_MAIN(OperationInputsTest)
#include "OperationInputsTest.moc"
