// The Blank Check, Checksum, Upload, Fill and Target Memory dialogs opened from
// the main window's buttons, run against the simulated demo board with the
// window's own sequence timer, each saved as a picture.
#include "AppContext.h"
#include "ReadOperationDialogs.h"
#include "SimControl.h"
#include "TBDMToFlashProgrammer.h"
#include "TReadMemoryDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include "DialogTestSupport.h"
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <unistd.h>

class ReadDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void readOperationsFromTheMainWindow();
};

void ReadDialogsTest::readOperationsFromTheMainWindow()
{
    // The per-test folder holds the state directory and the setup file; the environment variable
    // is set before AppContext is built, and cleared after the inner block has destroyed the
    // context and window.
    ProgramFolder folder("read-dialogs");
    ::setenv("TREMLETS_STATE", (folder.path + "/state").toLocal8Bit().constData(), 1);
    ::unsetenv("TREMLETS_BOARD");
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    {
        // Context and window live in an inner block, so both are gone before TREMLETS_STATE is
        // unset at the end.
        AppContext context(notifier, sleeper, os, folder.path.toStdString());
        TBDMToFlashProgrammer window(context);
        QCOMPARE(window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY(context.setupController->ReadConfigFile((folder.path + "/demo.crv").toStdString()));
        window.RefreshFromSetup();
        // With the dollar prefix on, every address and value below is written and expected as
        // "$..." text, for example the default fill value "$00".
        context.numberEntry.SetHexPrefixDollar(true);
        // Start-up and setup loading may leave notices; clearing here means the later emptiness
        // checks see only what the dialogs raised.
        notifier.Clear();
        // The simulator's controls, in the probe host the link started.
        SimControl sim(*context.targetComm);
        // Flash starts erased, so every byte not written by this test reads 0xFF in the checksum,
        // blank check, upload and memory view below.
        QCOMPARE(sim.factory_reset(nullptr), 0);
        sim.set("TimeScale", "0.01");  // the simulated chip at a hundredth of its time
        const unsigned char data[] = {0xDE, 0xAD, 0xBE, 0xEF};
        QCOMPARE(sim.write_memory(0, 0x4010, data, sizeof data), 0);

        // Fill 16 bytes of sector 1 with a 16-bit value.
        QString label;
        // The handler is registered before the button click that opens the dialog, and label is
        // compared only after the click has returned.
        OnDialog<TFillDialogForm>([&](TFillDialogForm *d) {
            QCOMPARE(d->windowTitle(), QString("Fill Flash"));
            QCOMPARE(d->FillValueEdit->text(), QString("$00"));
            d->FillValueEdit->setText("$1234");
            // A 16-bit fill of $1234 over $100..$10F writes eight words; the blank check and the
            // upload below both read this range back.
            d->FillSizeComboBox->setCurrentIndex(d->FillSizeComboBox->findText("16"));
            d->FillFromEdit->setText("$100");
            d->FillToEdit->setText("$10F");
            d->FillButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Fill Complete"), 30000);
            label = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "fill-dialog.png"));
            d->FillCancelButton->click();
        });
        window.Button(ProgramButton::Fill)->click();
        QCOMPARE(label, QString("Fill Complete"));
        QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());
        // Once the fill has ended, the window's own sequence timer must have stopped.
        QVERIFY(!window.SequenceTimer()->isActive());

        // Blank check finds the first programmed byte.
        label.clear();
        OnDialog<TBlankCheckDialogForm>([&](TBlankCheckDialogForm *d) {
            QCOMPARE(d->windowTitle(), QString("Blank Check"));
            // The From box stays disabled until Specific Sectors is chosen, as the checksum step
            // below shows.
            QCOMPARE(d->ToComboBox->count(), 35);
            QVERIFY(!d->FromComboBox->isEnabled());
            d->StartButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(d->InProgressLabel()->text().startsWith("Blank Check Failed"), 30000);
            QVERIFY(d->StartButton->isEnabled());
            label = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "blank-check-dialog.png"));
            d->CloseButton->click();
        });
        window.Button(ProgramButton::BlankCheck)->click();
        // The fill at $100 is the first non-erased byte; it reads back as 12, the high byte of
        // $1234, which matches the byte order in the upload records.
        QCOMPARE(label, QString("Blank Check Failed At : $00000100 Expected : FF  Actual : 12"));

        // Checksum of sector 2 (16K .. 24K): the four bytes and 8188 erased ones.
        label.clear();
        OnDialog<TChecksumDialogForm>([&](TChecksumDialogForm *d) {
            QCOMPARE(d->windowTitle(), QString("Checksum Flash"));
            d->SpecificSectors->setChecked(true);
            QVERIFY(d->FromComboBox->isEnabled());
            d->FromComboBox->setCurrentIndex(1);
            d->ToComboBox->setCurrentIndex(1);
            d->StartButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(d->InProgressLabel()->text().startsWith("Check Sum = "), 30000);
            QVERIFY(d->StartButton->isEnabled());
            label = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "checksum-dialog.png"));
            d->CloseButton->click();
        });
        window.Button(ProgramButton::Checksum)->click();
        char expected[32];
        // 0xDE + 0xAD + 0xBE + 0xEF = 824, and 8188 * 0xFF = 2087940, so the expected text is
        // "Check Sum = 001FDF3C".
        std::snprintf(expected, sizeof expected, "Check Sum = %08X", 0xDE + 0xAD + 0xBE + 0xEF + 8188 * 0xFF);
        QCOMPARE(label, QString(expected));

        // Upload the first 32 KiB: the two programmed lines.
        const QString file = folder.path + "/upload.s19";
        label.clear();
        OnDialog<TUploadFlashForm>([&](TUploadFlashForm *d) {
            QCOMPARE(d->windowTitle(), QString("Upload Flash to .s19 File"));
            d->UploadToFileEdit->setText(file);
            d->StartUploadAtEdit->setText("$0");
            d->EndUploadAtEdit->setText("$7FFF");
            d->UploadButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Upload Complete"), 30000);
            label = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "upload-dialog.png"));
            d->UploadCancelBtn->click();
        });
        window.Button(ProgramButton::UploadFlash)->click();
        QCOMPARE(label, QString("Upload Complete"));
        QFile uploaded(file);
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        // Each S3 record here holds a count of 0x25 (4 address bytes, 32 data bytes and 1 checksum
        // byte), so it covers 32 bytes of flash.
        const QStringList lines = QString::fromLatin1(uploaded.readAll()).split('\n', Qt::SkipEmptyParts);
        // Only the 32-byte lines at $100 and $4000 hold programmed bytes, so erased lines are left
        // out, and the S9 terminator makes three lines in all.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("S3250000010012341234123412341234123412341234FFFF"));
        QVERIFY(lines[1].startsWith("S32500004000FFFF"));
        QCOMPARE(lines[2], QString("S9030000FC"));

        // The memory view shows them; PageDown pages, Ctrl+PageDown does not.
        QStringList shown;
        OnDialog<TReadMemoryDialog>([&](TReadMemoryDialog *d) {
            QCOMPARE(d->windowTitle(), QString("Target Memory"));
            QCOMPARE(d->StartingAddressEdit->text(), QString("$00000000"));
            QVERIFY(d->DisplayAs[1]->isChecked());  // the 16-bit flash width
            d->StartingAddressEdit->setText("$4000");
            // Return loads the view from the typed address; the edit then shows it reformatted as
            // $00004000.
            QTest::keyClick(d->StartingAddressEdit, Qt::Key_Return);
            for (int i = 0; i < d->MemoryListbox->count(); ++i)
                shown << d->MemoryListbox->item(i)->text();
            QVERIFY(SavePicture(d, "target-memory-dialog.png"));
            d->MemoryListbox->setFocus();
            QTest::keyClick(d->MemoryListbox, Qt::Key_PageDown, Qt::ControlModifier);
            QCOMPARE(d->StartingAddressEdit->text(), QString("$00004000"));
            QTest::keyClick(d->MemoryListbox, Qt::Key_PageDown);
            QCOMPARE(d->StartingAddressEdit->text(), QString("$00004100"));
            d->reject();
        });
        window.Button(ProgramButton::TargetMemory)->click();
        // Sixteen lines of 16 bytes make one 256-byte page, which is why a plain PageDown moves
        // the start from $4000 to $4100.
        QCOMPARE(shown.size(), 16);
        QCOMPARE(shown[1], QString("00004010: DEAD BEEF FFFF FFFF FFFF FFFF FFFF FFFF"));
        QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());
    }
    ::unsetenv("TREMLETS_STATE");
}

QTEST_MAIN(ReadDialogsTest)
#include "ReadDialogsTest.moc"
