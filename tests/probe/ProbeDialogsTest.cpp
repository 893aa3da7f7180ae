// The two probe dialogs, driven through their controls offscreen.
#include "THostToTargetComm.h"
#include "TfrmTSSettings.h"

#include "Notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class ProbeDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void serialPortGivesPortId();
    void ethernetEntriesRefusedWithFocus();
    void cancelKeepsValues();
    void aBadStoredBaudRateCanBeRepaired();
    void typingInTheMethodBoxKeepsTheCursor();
    void targetSpecificArmDialog();
    void targetSpecificNonArmDialog();
};

// The default settings open on USB with port USB0. That disables the IP address box and sets the
// clock divisor to its first entry.
void ProbeDialogsTest::serialPortGivesPortId()
{
    RecordingNotifier n;
    THostToTargetComm d(CommSettings{}, false, n);
    QCOMPARE(d.windowTitle(), QString("Host To Target Communications"));
    QCOMPARE(d.CommMethodComboBox->currentText(), QString("USB"));
    QCOMPARE(d.CommPortComboBox->currentText(), QString("USB0"));
    QVERIFY(d.CommPortComboBox->isEnabled());
    QVERIFY(!d.IPAddressEdit->isEnabled());
    QCOMPARE(d.ClockLabel->text(), QString("Debug Port Clock Rate : "));
    QCOMPARE(d.cbDebugClockDivisor->currentText(), QString("1 :  24 MHz"));

    d.CommMethodComboBox->setCurrentIndex(d.CommMethodComboBox->findText("mxBrontel Serial"));
    QVERIFY(d.BaudRateComboBox->isEnabled());
    QCOMPARE(d.CommPortComboBox->count(), 4);
    // The serial method offers four ports. Index 2 stores port id 195, which
    // ConfigureDerivesKindAndPortName maps to COM3.
    d.CommPortComboBox->setCurrentIndex(2);
    // Divisor index 3 is stored as 4, one more than the index.
    d.cbDebugClockDivisor->setCurrentIndex(3);
    d.CommOkButton->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(n.entries.empty());
    QCOMPARE(int(d.Model().Working().portId), 195);
    QCOMPARE(d.Model().Working().commMethod, std::string("mxBrontel Serial"));
    QCOMPARE(int(d.Model().Working().clockDivisor), 4);
}

// A stored baud rate that is not a number must not block the dialog. Whether it is refused depends
// on whether the rate box is enabled for the chosen method.
void ProbeDialogsTest::aBadStoredBaudRateCanBeRepaired()
{
    CommSettings stored;
    stored.baudRate = "fast";
    {
        // USB: the rate does not matter and its box is disabled; the default replaces it.
        RecordingNotifier n;
        THostToTargetComm d(stored, false, n);
        QVERIFY(!d.BaudRateComboBox->isEnabled());
        d.CommOkButton->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.Model().Working().baudRate, std::string("115200"));
    }
    // Serial: refused where the user can choose another rate.
    stored.commMethod = "mxBrontel Serial";
    stored.portId = 193;
    RecordingNotifier n;
    THostToTargetComm d(stored, false, n);
    d.show();
    QVERIFY(d.BaudRateComboBox->isEnabled());
    QCOMPARE(d.BaudRateComboBox->currentText(), QString("fast"));
    d.CommOkButton->click();
    QCOMPARE(n.Last(), std::string("Invalid Baud Rate. Please choose one of the listed rates."));
    QVERIFY(d.isVisible());
    // The refusal leaves the dialog open and moves focus to the baud rate box, where a listed rate
    // can then be chosen.
    QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.BaudRateComboBox));
    d.BaudRateComboBox->setCurrentIndex(d.BaudRateComboBox->findText("9600"));
    d.CommOkButton->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.Model().Working().baudRate, std::string("9600"));
}

// The method box is editable. Typed keys must land at the cursor and the cursor must stay where it
// is, so the text is not rewritten on each change. After backspace at 1 and typing "Z", "A" is
// replaced and the cursor is back at 1.
void ProbeDialogsTest::typingInTheMethodBoxKeepsTheCursor()
{
    RecordingNotifier n;
    CommSettings stored;
    stored.commMethod = "Quillon";
    stored.portId = 97;
    THostToTargetComm d(stored, false, n);
    d.show();
    QLineEdit *edit = d.CommMethodComboBox->lineEdit();
    QVERIFY(edit);
    edit->setFocus();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, "A");
    edit->setCursorPosition(edit->text().size());
    QTest::keyClicks(edit, "B");
    QCOMPARE(edit->text(), QString("AQuillonB"));
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "Z");
    QCOMPARE(edit->text(), QString("ZQuillonB"));
    QCOMPARE(edit->cursorPosition(), 1);
}

// Choosing the Ethernet method enables the IP address box, disables the port list and fills in
// port 1000.
void ProbeDialogsTest::ethernetEntriesRefusedWithFocus()
{
    RecordingNotifier n;
    THostToTargetComm d(CommSettings{}, false, n);
    d.show(); // focus is checked as the dialog's focus widget, active or not
    d.CommMethodComboBox->setCurrentIndex(d.CommMethodComboBox->findText("mxBrontel Ethernet"));
    QVERIFY(d.IPAddressEdit->isEnabled());
    QVERIFY(!d.CommPortComboBox->isEnabled());
    QCOMPARE(d.IPPortEdit->text(), QString("1000"));

    // 300 exceeds 255 for an address part, so the address is refused and focus goes to its box.
    d.IPAddressEdit->setText("300.1.1.1");
    d.CommOkButton->click();
    QCOMPARE(n.Last(), std::string("Invalid IP Address. Please re-enter a valid IP Address."));
    QVERIFY(d.isVisible());
    QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.IPAddressEdit));

    d.IPAddressEdit->setText("192.168.1.20");
    // The IP port 6470 is refused and focus moves to the port box, while 1000 is accepted.
    d.IPPortEdit->setText("6470");
    d.CommOkButton->click();
    QCOMPARE(n.Last(), std::string("Invalid IP Port. Please enter a valid value, ie 1000."));
    QCOMPARE(d.focusWidget(), static_cast<QWidget *>(d.IPPortEdit));
    QVERIFY(d.isVisible());

    d.IPPortEdit->setText("1000");
    d.CommOkButton->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // Ethernet is stored as port id 64, the id that makes Connect append the address texts.
    QCOMPARE(int(d.Model().Working().portId), 64);
    QCOMPARE(d.Model().Working().ipAddress, std::string("192.168.1.20"));
}

void ProbeDialogsTest::cancelKeepsValues()
{
    RecordingNotifier n;
    // Port id 98 shows as LPT2, and divisor 3 shows its third entry, "3 : 2.0 MHz".
    CommSettings before{"Quillon", 98, "", "", "115200", 3};
    // A zero-delay timer runs once the modal dialog's event loop is running, so the lambda can
    // find the dialog as the active modal widget and press its buttons.
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<THostToTargetComm *>(QApplication::activeModalWidget());
        QVERIFY(d);
        QCOMPARE(d->CommPortComboBox->currentText(), QString("LPT2"));
        QCOMPARE(d->cbDebugClockDivisor->currentText(), QString("3 : 2.0 MHz"));
        d->CommMethodComboBox->setCurrentIndex(d->CommMethodComboBox->findText("USB"));
        d->CancelBitButton->click();
    });
    // After Cancel, the method change made in the dialog must not reach the returned settings, and
    // neither flag is set.
    CommunicationsChange ch = RunCommunicationsDialog(nullptr, before, false, n);
    QVERIFY(!ch.accepted);
    QVERIFY(!ch.portIdChanged);
    QVERIFY(ch.settings == before);
}

void ProbeDialogsTest::targetSpecificArmDialog()
{
    RecordingNotifier n;
    // Speed index 0 shows as "1 : 8.0 MHz". A nonzero third field shows as a checked hard-reset
    // box.
    ResetSettings stored{0, 10, 1, 20, 30, false, 0};
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<TfrmTSSettings *>(QApplication::activeModalWidget());
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Target Specific Settings"));
        QCOMPARE(d->cbResetSpeed->count(), 8);
        QCOMPARE(d->cbResetSpeed->currentText(), QString("1 : 8.0 MHz"));
        QVERIFY(d->cbHardReset->isEnabled());
        QVERIFY(d->cbHardReset->isChecked());
        QCOMPARE(d->edLenReset->text(), QString("20"));
        QVERIFY(!d->edScrub->isEnabled());
        d->cbResetSpeed->setCurrentIndex(3);
        d->cbHardReset->setChecked(false);
        d->edDelay->setText("x1");
        // "x1" fails conversion. The error is sent to the notifier and the dialog stays open, so
        // the second OK is what accepts it.
        d->btnOK->click(); // conversion error: stays open
        QVERIFY(d->isVisible());
        d->edDelay->setText("250");
        d->edLenSettle->setText("0");
        d->btnOK->click();
    });
    QVERIFY(RunTargetSpecificDialog(nullptr, 1, 12, stored, n));
    QCOMPARE(n.Texts(), std::vector<std::string>{"'x1' is not a valid integer value"});
    // The stored values differ from the starting ones only in the first field (speed index 0 → 3,
    // stored as 4) and the second (the delay, 250).
    QVERIFY((stored == ResetSettings{4, 250, 1, 20, 30, false, 0}));
}

void ProbeDialogsTest::targetSpecificNonArmDialog()
{
    RecordingNotifier n;
    ResetSettings stored{6, 10, 1, 20, 30, false, 0};
    // The dialog is built directly rather than through RunTargetSpecificDialog, so its model can
    // be read after OK. TakeOverTSSettings is the step that copies it into stored.
    TfrmTSSettings d(2, 64, stored, n);
    d.show();
    QCOMPARE(d.cbResetSpeed->currentText(), QString("6 : 1.0 MHz"));
    QVERIFY(!d.cbHardReset->isEnabled());
    QVERIFY(!d.cbHardReset->isChecked());
    QVERIFY(!d.edLenReset->isEnabled());
    QCOMPARE(d.edLenReset->text(), QString());
    QVERIFY(!d.lbLenSettle->isEnabled());
    QVERIFY(d.edScrub->isEnabled());
    QCOMPARE(d.edScrub->text(), QString());
    d.edScrub->setText("4096");
    d.btnOK->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    TakeOverTSSettings(stored, d.Model());
    // Only the last two fields change: the flag becomes true once a scrub value is entered, and
    // 4096 is kept.
    QVERIFY((stored == ResetSettings{6, 10, 1, 20, 30, true, 4096}));
}

QTEST_MAIN(ProbeDialogsTest)
#include "ProbeDialogsTest.moc"
