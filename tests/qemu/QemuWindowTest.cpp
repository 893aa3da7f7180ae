// The window on a QEMU board: communications set to QEMU's GDB stub through
// libromwrite-gdb.so, the board's setup opened, and data/demo.s19 programmed and
// verified from the Program dialog by keyboard, with the event loop running
// between the keys; the result is read from QEMU's flash file.
#include "AppContext.h"
#include "FlashOperationDialogs.h"
#include "QemuBoard.h"
#include "SRecords.h"
#include "TBDMToFlashProgrammer.h"

#include "DialogTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <fstream>
#include <memory>

class QemuWindowTest : public QObject {
    Q_OBJECT
private slots:
    void programAndVerifyMusicpalFromTheProgramDialog();
};

void QemuWindowTest::programAndVerifyMusicpalFromTheProgramDialog()
{
    const QemuBoard &board = QemuBoardNamed("musicpal");
    if (const std::string why = QemuMissing(board); !why.empty())
        QSKIP(why.c_str());
    ProgramFolder folder("qemu-window");
    for (const char *file : {"libromwrite-gdb.so", "gdbservers.ini", board.setup})
        QFile::link(QString(ROMWRITE_BIN_DIR) + "/" + file, folder.path + "/" + file);
    QemuInstance qemu(board, (folder.path + "/qemu").toStdString());
    // The communications settings as the window stores them for a GDB server.
    std::ofstream(folder.path.toStdString() + "/burnmate.ini")
        << "[Burnmate]\nCommMethod=GDB Server\nCommPortId=64\nIPAddress=127.0.0.1\nIPPort=" << qemu.Port()
        << "\nProbeLibrary=libromwrite-gdb.so\nGdbServer=qemu\n";

    RecordingNotifier notifier;
    CountingSleeper sleeper;
    FixedOsVersion os{6, 1};
    AppContext context(notifier, sleeper, os, folder.path.toStdString());
    TBDMToFlashProgrammer window(context);
    QCOMPARE(window.FormCreate(), AppContext::StartupResult::Ready);
    QVERIFY(context.setupController->ReadConfigFile(folder.path.toStdString() + "/" + board.setup));
    window.RefreshFromSetup();
    notifier.Clear();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Type the file and the flash address, tick erase, Enter; Escape once it is done.
    QString programmed;
    const auto programDone = WhenDialog("Program Flash", [&](QDialog *d) {
        QCOMPARE(Focus()->objectName(), QString("ProgramFromFileEdit"));
        Type(QString(ROMWRITE_BIN_DIR) + "/demo.s19");
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(Focus()->objectName(), QString("StartProgrammingAtEdit"));
        Key(Qt::Key_A, Qt::ControlModifier);
        Type("0xFE000000");
        QCOMPARE(d->findChild<QLineEdit *>("ProgramFromFileEdit")->text(), QString(ROMWRITE_BIN_DIR) + "/demo.s19");
        QCOMPARE(Focus()->property("text").toString(), QString("0xFE000000"));
        // The note on where the file goes (its own addresses lie outside the flash) is
        // shown whole, below the field it talks about.
        auto *form = static_cast<TProgramDialogForm *>(d);
        QLabel *note = form->NoteLabel();
        QTRY_VERIFY(note->isVisible() && note->text().contains("Start Programming At"));
        QApplication::processEvents();
        QVERIFY2(note->height() >= note->heightForWidth(note->width()),
                 qPrintable(QString("note %1 px high, its text needs %2").arg(note->height()).arg(note->heightForWidth(note->width()))));
        QVERIFY(note->geometry().top() >= form->StartProgrammingAtEdit->geometry().bottom());
        Key(Qt::Key_Tab);
        QCOMPARE(Focus()->objectName(), QString("EraseBeforeProgramCheckBox"));
        Key(Qt::Key_Space);
        QVERIFY(d->findChild<QCheckBox *>("EraseBeforeProgramCheckBox")->isChecked());
        Key(Qt::Key_Return);
        auto *label = static_cast<TOperationDialog *>(d)->InProgressLabel();
        QTRY_VERIFY_WITH_TIMEOUT(label->text() == "Program/Verify Complete" || !d->isEnabled() ||
                                     label->text().contains("Failed") || label->text().contains("Aborted"),
                                 120000);
        programmed = label->text();
        QVERIFY(SavePicture(d, "qemu-program-dialog.png"));
        Key(Qt::Key_Escape);
    });
    QTest::keyClick(&window, Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(*programDone && !QApplication::activeModalWidget(), 180000);
    QCOMPARE(programmed, QString("Program/Verify Complete"));
    QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());

    // QEMU's flash file holds the image at the start of the chip, and nothing after it.
    // (data/demo.s19 as the flash holds it from the chip's start, FF where the file has no bytes)
    const auto image = ReadSRecordImage(std::string(ROMWRITE_BIN_DIR) + "/demo.s19", 0xFF);
    QVERIFY(image.size() == 0x4800);
    QVERIFY(qemu.FlashAt(board.flashBase, image.size()) == image);
    const auto rest = qemu.FlashAt(board.flashBase + std::uint32_t(image.size()), 0x10000 - image.size());
    QVERIFY(std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Verify from its dialog: the file, the flash address, Enter.
    QString verified;
    const auto verifyDone = WhenDialog("Verify Flash", [&](QDialog *d) {
        QCOMPARE(Focus()->objectName(), QString("VerifyFromFileEdit"));
        Key(Qt::Key_A, Qt::ControlModifier);
        Type(QString(ROMWRITE_BIN_DIR) + "/demo.s19");
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(Focus()->objectName(), QString("StartVerifyingEdit"));
        Key(Qt::Key_A, Qt::ControlModifier);
        Type("0xFE000000");
        QCOMPARE(Focus()->property("text").toString(), QString("0xFE000000"));
        Key(Qt::Key_Return);
        auto *label = static_cast<TOperationDialog *>(d)->InProgressLabel();
        QTRY_VERIFY_WITH_TIMEOUT(label->text() == "Flash Content Matches File" || label->text().contains("Mismatch") ||
                                     label->text().contains("Aborted"),
                                 60000);
        verified = label->text();
        Key(Qt::Key_Escape);
    });
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(*verifyDone && !QApplication::activeModalWidget(), 90000);
    QCOMPARE(verified, QString("Flash Content Matches File"));
    QVERIFY2(notifier.entries.empty(), notifier.Last().c_str());
}

QTEST_MAIN(QemuWindowTest)
#include "QemuWindowTest.moc"
