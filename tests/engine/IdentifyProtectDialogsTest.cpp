// The "Read Flash ID Codes" and "Protect Flash Sector(s)" dialogs offscreen,
// driven through their widgets against the simulated demo and StrataFlash boards;
// pictures land in build/screenshots.
#include "EngineSimFixture.h"
#include "Pictures.h"

#include "IdentifyProtect.h"
#include "TLargeIniFile.h"
#include "TProtectDialogForm.h"
#include "TReadFlashIDDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

namespace {

// Builds the Read Flash ID and Protect dialogs on top of the engine's own result and controller,
// then checks what their widgets show and what clicking them does, saving a picture of each. The
// QApplication is created once, on first use, and kept for the whole process, because Qt widgets
// can only be built once it exists. Every test fills the engine object first, a FlashIdResult from
// Read() or a ProtectController after FormShow(), and only then builds the dialog from it.
QApplication &App()
{
    // Qt keeps references to argc and argv for the life of the QApplication, so they are statics
    // rather than locals.
    static int argc = 1;
    static char name[] = "dialogs";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

std::vector<std::string> Items(const QListWidget *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

class Dialogs : public EngineSim {
protected:
    void SetUp() override
    {
        // The QApplication must exist before any widget is built, so it is created ahead of the
        // board setup.
        App();
        EngineSim::SetUp();
        flashIni = std::make_unique<TLargeIniFile>(std::string(ROMWRITE_SOURCE_DIR) + "/data/flash.ini", notifier);
    }
    std::unique_ptr<TLargeIniFile> flashIni;
};

}  // namespace

TEST_F(Dialogs, FlashIdShowsExpectedAndReadCodesSideBySide)
{
    UseBoard("demo", 21);
    // With the dollar prefix the codes read "$0001" and "$2249" rather than some other hex form.
    numbers.SetHexPrefixDollar(true);
    FlashIdSetup s;
    s.cpuType = 21;
    s.littleEndian = true;
    s.vendorName = "AMD";
    s.deviceSection = "AM29LV160DB";
    s.commandSection = "AMD:LV8/16";
    s.geometry = {16, 1};
    FlashIdentification id(*comm, notifier, sleeper, numbers, *flashIni, s);
    TReadFlashIDDlg dlg(id.Read());
    EXPECT_EQ(dlg.windowTitle(), "Read Flash ID Codes");
    // The header is the chip count, then the vendor, then the device section, so one chip gives "1
    // AMD AM29LV160DB".
    EXPECT_EQ(dlg.HeaderLabel->text(), "1 AMD AM29LV160DB");
    EXPECT_EQ(dlg.ExpectedManufacturerEdit->text(), "$0001");
    EXPECT_EQ(dlg.ReadManufacturerEdit->text(), "$0001");
    EXPECT_EQ(dlg.ExpectedDeviceEdit->text(), "$2249");
    EXPECT_EQ(dlg.ReadDeviceEdit->text(), "$2249");
    EXPECT_TRUE(dlg.ReadDeviceEdit->isReadOnly());
    EXPECT_TRUE(SavePicture(&dlg, "flash-id-dialog.png"));
}

TEST_F(Dialogs, ProtectDialogProtectsARangeThroughItsControls)
{
    UseBoard("xscale-ram", 64);
    ProtectSetup s;
    s.cpuType = 64;
    s.littleEndian = true;
    s.deviceSection = "28F128J3";
    s.commandSection = "INTEL:STRATAFLASH";
    s.flashStart = 0xF0000000;
    s.geometry = {16, 1};
    ProtectController c(*comm, notifier, numbers, *flashIni, s);
    c.FormShow();
    TProtectDialogForm dlg(c);
    // Before any protect the list holds the placeholder "(None)". No method is checked, yet the
    // combo boxes stay enabled.
    EXPECT_EQ(Items(dlg.ProtectedSectorsList), std::vector<std::string>{"(None)"});
    EXPECT_FALSE(dlg.EntireChipRadio->isChecked());
    EXPECT_FALSE(dlg.SpecificSectorsRadio->isChecked());
    EXPECT_TRUE(dlg.ProtectFromSectorCombobox->isEnabled());
    // The To box starts at the last sector number.
    EXPECT_EQ(dlg.ProtectToSectorCombobox->currentText(), "128");

    dlg.ProtectFromSectorCombobox->setEditText("2");
    dlg.ProtectToSectorCombobox->setEditText("3");
    // Queues a yes for the confirmation that the protect click asks for.
    notifier.confirmAnswers = {true};
    dlg.ProtectButton->click();
    EXPECT_EQ(Items(dlg.ProtectedSectorsList), (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(SavePicture(&dlg, "protect-dialog.png"));

    dlg.EntireChipRadio->click();
    EXPECT_FALSE(dlg.ProtectFromSectorCombobox->isEnabled());
    notifier.Clear();
    dlg.CancelButton->click();
    // Closing after a successful protect warns exactly once.
    EXPECT_EQ(notifier.Texts().size(), 1u) << "the warning after a protect";
}

TEST_F(Dialogs, WithoutSetProtectionOnlyCloseIsEnabled)
{
    UseBoard("demo", 21);
    ProtectSetup s;
    s.cpuType = 21;
    s.littleEndian = true;
    s.deviceSection = "AM29LV160DB";
    s.commandSection = "AMD:LV8/16";
    s.geometry = {16, 1};
    // The simulator marks the sector at address 0 as protected, so the list shows sector 1.
    sim.set("Protected", "0");
    ProtectController c(*comm, notifier, numbers, *flashIni, s);
    c.FormShow();
    TProtectDialogForm dlg(c);
    // This command section has no SetProtectionSequence, so the protect controls are disabled and
    // only the list and Close remain usable.
    EXPECT_FALSE(dlg.ProtectButton->isEnabled());
    EXPECT_FALSE(dlg.ProtectMethodRadioGroup->isEnabled());
    EXPECT_FALSE(dlg.ProtectFromSectorCombobox->isEnabled());
    EXPECT_FALSE(dlg.ProtectToSectorCombobox->isEnabled());
    EXPECT_TRUE(dlg.CancelButton->isEnabled());
    EXPECT_EQ(Items(dlg.ProtectedSectorsList), std::vector<std::string>{"1"});
    notifier.Clear();
    dlg.CancelButton->click();
    EXPECT_TRUE(notifier.entries.empty()) << "no warning without a protect";
}
