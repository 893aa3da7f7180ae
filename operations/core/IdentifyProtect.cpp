/*
 * Turns the current setup into the inputs for flash identification and sector protection, and runs
 * the two button actions on them. Both setup builders read the flash setup the same way and take
 * CPU type, byte order, vendor, the flash's device and command sections, its start and its bus
 * geometry from it. Each action first sets up the chip through env.setupChip with the verified
 * loader file, and stops at once if that fails. Protection also stops the target and disconnects
 * the probe once the dialog is done.
 */
#include "IdentifyProtect.h"

#include "FlashWork.h"
#include "NumberEntry.h"
#include "OperationSession.h"
#include "SetupModel.h"
#include "TTargetComm.h"

namespace {

// The bus is described by each chip's width in bits and the number of chips side by side.
BusGeometry GeometryOf(const FlashSetup &flash)
{
    BusGeometry g;
    g.chipBits = flash.Bits();
    g.chips = flash.chips;
    return g;
}

} // namespace

FlashIdSetup FlashIdSetupFrom(OperationEnv &env)
{
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    FlashIdSetup s;
    // Only the low 8 bits of the CPU type code are kept.
    s.cpuType = static_cast<std::uint8_t>(env.setup.cpuTypeCode);
    // Only the exact text "LITTLE" counts as little-endian; any other value, including an empty
    // one, gives big-endian.
    s.littleEndian = env.setup.cpuEndian == "LITTLE";
    s.endianChanged = env.setup.endianChanged;
    s.vendorName = env.setup.flashManufacturerName;
    s.deviceSection = flash.device;
    s.commandSection = flash.commandType;
    s.flashBase = flash.start;
    s.geometry = GeometryOf(flash);
    return s;
}

ProtectSetup ProtectSetupFrom(OperationEnv &env)
{
    const FlashSetup flash = ReadFlashSetup(env.flashIni, env.setup, env.numbers);
    ProtectSetup s;
    s.cpuChipName = env.setup.cpuChipName;
    s.cpuType = static_cast<std::uint8_t>(env.setup.cpuTypeCode);
    s.littleEndian = env.setup.cpuEndian == "LITTLE";
    s.endianChanged = env.setup.endianChanged;
    s.vendorName = env.setup.flashManufacturerName;
    s.deviceSection = flash.device;
    s.commandSection = flash.commandType;
    s.flashStart = flash.start;
    s.geometry = GeometryOf(flash);
    return s;
}

bool FlashIDsBtnClick(OperationEnv &env, const std::function<void(const FlashIdResult &)> &show)
{
    // A missing setupChip callback counts as a failed set-up. The loader file is verified before
    // setupChip is called.
    if (!env.setupChip || !env.setupChip(VerifyLoaderFile(env.cpuIni, env.setup)))
        return false;
    const FlashIdSetup setup = FlashIdSetupFrom(env);
    // A non-empty text from FlashIdRefusal means this geometry cannot be identified: the text is
    // shown and nothing is read from the target.
    if (const std::string why = FlashIdRefusal(setup.geometry); !why.empty()) {
        env.notifier.Message(why);
        return false;
    }
    FlashIdentification id(env.comm, env.notifier, env.sleeper, env.numbers, env.flashIni, setup);
    const FlashIdResult result = id.Read();
    if (show)
        show(result);
    return true;
}

bool ProtectBtnClick(OperationEnv &env, const std::function<void(ProtectController &)> &showModal)
{
    if (!env.setupChip || !env.setupChip(VerifyLoaderFile(env.cpuIni, env.setup)))
        return false;
    {
        ProtectController dialog(env.comm, env.notifier, env.numbers, env.flashIni, ProtectSetupFrom(env));
        dialog.FormShow();
        if (showModal)
            showModal(dialog);
    }
    // Runs after every dialog, whether or not showModal was given.
    StopTargetChecked(env);
    env.comm.Disconnect();
    return true;
}
