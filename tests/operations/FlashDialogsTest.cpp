// The Program, Verify and Erase dialogs opened from the main window's buttons,
// run against the simulated demo board with the window's own sequence timer,
// each saved as a picture.
#include "AppContext.h"
#include "QtNotifier.h"
#include "FlashOperationDialogs.h"
#include "SRecords.h"
#include "SimControl.h"
#include "TBDMToFlashProgrammer.h"
#include "TTargetComm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include "DialogTestSupport.h"
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

// Records every box; the window's own questions are also put as the window
// puts them (its message boxes), to be pictured and answered there.
class AskingNotifier : public RecordingNotifier {
public:
    bool ConfirmAlert(const std::string &title, const std::string &text) override
    {
        RecordingNotifier::ConfirmAlert(title, text);
        return boxes.ConfirmAlert(title, text);
    }
    QtNotifier boxes;
};

} // namespace

class FlashDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void programVerifyAndEraseFromTheMainWindow();
    void jobsFollowEachOtherWithoutWaitingForTheTimer();
};

void FlashDialogsTest::programVerifyAndEraseFromTheMainWindow()
{
    ProgramFolder folder("flash-dialogs");
    ::setenv("TREMLETS_STATE", (folder.path + "/state").toLocal8Bit().constData(), 1);
    ::unsetenv("TREMLETS_BOARD");
    AskingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    {
        AppContext context(notifier, sleeper, os, folder.path.toStdString());
        TBDMToFlashProgrammer window(context);
        notifier.boxes.SetParent(&window);
        QCOMPARE(window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY(context.setupController->ReadConfigFile((folder.path + "/demo.crv").toStdString()));
        window.RefreshFromSetup();
        notifier.Clear();
        // The simulated chip at its real speed, so the dialogs are seen at work.
        SimControl sim(*context.targetComm);
        QCOMPARE(sim.set("TimeScale", "0.01"), 0);

        const std::string image = (folder.path + "/demo.s19").toStdString();
        context.settings->lastFiles.program = image;
        context.settings->lastFiles.verify = image;

        // Program with erase.
        QString programLabel;
        OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
            QCOMPARE(d->ProgramFromFileEdit->text(), QString::fromStdString(image));
            QCOMPARE(d->LoadImageStartsAtEdit->text(), QString("0x00000000"));
            QVERIFY(d->ProgramButton->isEnabled());
            d->EraseBeforeProgramCheckBox->setChecked(true);
            d->ProgramButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 60000);
            programLabel = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "program-dialog.png"));
            d->ProgramCancelButton->click();
        });
        window.Button(ProgramButton::Program)->click();
        QCOMPARE(programLabel, QString("Program/Verify Complete"));
        QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());
        QVERIFY(!window.SequenceTimer()->isActive());
        // The last file is written to the settings when the dialog closes.
        QVERIFY(context.settings->File().ReadString("Burnmate", "LastFile", "") == image);

        // Verify.
        QString verifyLabel;
        OnDialog<TVerifyDialogForm>([&](TVerifyDialogForm *d) {
            QVERIFY(d->VerifyButton->isEnabled());
            d->VerifyButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Flash Content Matches File"), 30000);
            verifyLabel = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "verify-dialog.png"));
            d->VerifyCancelButton->click();
        });
        window.Button(ProgramButton::Verify)->click();
        QCOMPARE(verifyLabel, QString("Flash Content Matches File"));

        // Erase sector 1 again.
        QString eraseLabel;
        OnDialog<TEraseDialogForm>([&](TEraseDialogForm *d) {
            QCOMPARE(d->EraseToSectorComboBox->count(), 35);
            QVERIFY(!d->EraseFromSectorComboBox->isEnabled());
            d->EraseSpecificSectors->setChecked(true);
            QVERIFY(d->EraseFromSectorComboBox->isEnabled());
            d->EraseToSectorComboBox->setCurrentIndex(0);
            d->EraseButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Erasure of Sector 1 Complete"), 30000);
            eraseLabel = d->InProgressLabel()->text();
            QVERIFY(SavePicture(d, "erase-dialog.png"));
            d->CancelButton->click();
        });
        window.Button(ProgramButton::Erase)->click();
        QCOMPARE(eraseLabel, QString("Erasure of Sector 1 Complete"));
        QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());

        // Erase Entire Chip asks first (Cancel is the default); answered Cancel.
        QString question;
        OnDialog<TEraseDialogForm>([&](TEraseDialogForm *d) {
            d->EraseEntireChip->setChecked(true);
            QTimer::singleShot(100, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                question = box->text();
                QTest::qVerify(box->defaultButton() == box->button(QMessageBox::Cancel), "default Cancel", "",
                               __FILE__, __LINE__);
                QTest::qVerify(SavePicture(box, "erase-chip-question.png"), "SavePicture", "", __FILE__, __LINE__);
                box->button(QMessageBox::Cancel)->click();
            });
            d->EraseButton->click();
            d->CancelButton->click();
        });
        window.Button(ProgramButton::Erase)->click();
        QCOMPARE(question, QString("Erase the entire chip? Every sector of AM29LV160DB loses its data."));
        notifier.Clear();

        // Each result stays readable in the window's message log.
        const QString log = window.MessageLog()->toPlainText();
        for (const char *line : {"Program: Program/Verify Complete", "Verify: Flash Content Matches File",
                                 "Erase: Erasure of Sector 1 Complete"})
            QVERIFY2(log.contains(line), qPrintable(log));
    }
    ::unsetenv("TREMLETS_STATE");
}

// The window looks for a job's end as the command line does: a run of many short jobs goes on
// from job to job inside one turn of the sequence timer instead of one turn (or two) per job.
void FlashDialogsTest::jobsFollowEachOtherWithoutWaitingForTheTimer()
{
    ProgramFolder folder("flash-dialogs-pace");
    ::setenv("TREMLETS_STATE", (folder.path + "/state").toLocal8Bit().constData(), 1);
    ::unsetenv("TREMLETS_BOARD");
    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    {
        AppContext context(notifier, sleeper, os, folder.path.toStdString());
        TBDMToFlashProgrammer window(context);
        QCOMPARE(window.FormCreate(), AppContext::StartupResult::Ready);
        QVERIFY(context.setupController->ReadConfigFile((folder.path + "/demo.crv").toStdString()));
        window.RefreshFromSetup();
        notifier.Clear();
        SimControl sim(*context.targetComm);
        QCOMPARE(sim.set("TimeScale", "0"), 0);  // each job ends at once: only the host paces the run
        // 32 blocks of 1 KiB at 0x100000.
        std::vector<std::uint8_t> bytes(32 * 1024);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i * 7 + (i >> 10));
        const std::string image = (folder.path + "/blocks.s19").toStdString();
        WriteS3File(image, 0x100000, bytes);
        context.settings->lastFiles.program = image;

        unsigned runs = 0;
        QString label;
        OnDialog<TProgramDialogForm>([&](TProgramDialogForm *d) {
            d->EraseBeforeProgramCheckBox->setChecked(false);  // the board's flash starts erased
            const unsigned before = window.SequenceTimerRuns();
            d->ProgramButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(d->InProgressLabel()->text(), QString("Program/Verify Complete"), 20000);
            runs = window.SequenceTimerRuns() - before;
            label = d->InProgressLabel()->text();
            d->ProgramCancelButton->click();
        });
        window.Button(ProgramButton::Program)->click();
        QCOMPARE(label, QString("Program/Verify Complete"));
        QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());
        // A turn of the timer for each job, as before, made more than 32.
        QVERIFY2(runs < 32, qPrintable(QString("%1 turns of the timer for 32 blocks").arg(runs)));
        std::vector<std::uint8_t> flash(bytes.size());
        QCOMPARE(sim.read_memory(0, 0x100000, flash.data(), flash.size()), 0);
        QVERIFY(flash == bytes);
    }
    ::unsetenv("TREMLETS_STATE");
}

QTEST_MAIN(FlashDialogsTest)
#include "FlashDialogsTest.moc"
