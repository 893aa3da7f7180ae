#pragma once
// The main window's "Flash ID" and "Protect" buttons without widgets: target
// set-up with the CPU's code file, the dialog's work, and for protection the stop
// and disconnect afterwards. The window and the command line hand in how the
// result is shown.
#include "FlashIdentification.h"
#include "OperationEnv.h"
#include "SectorProtection.h"

#include <functional>

// The identification's view of the current setup; ConversionError for a flash
// start the number-entry rules refuse.
FlashIdSetup FlashIdSetupFrom(OperationEnv &env);
ProtectSetup ProtectSetupFrom(OperationEnv &env);

// Set-up, then the codes read; `show` gets them only when set-up succeeded.
// False when set-up failed (its messages have been shown).
bool FlashIDsBtnClick(OperationEnv &env, const std::function<void(const FlashIdResult &)> &show);

// Set-up, then the protection dialog: `showModal` runs after the dialog's state
// has been read from the chips and returns when the dialog is closed. The target
// is then stopped ("Send Failed" when the command cannot be sent) and the probe
// disconnected. False when set-up failed.
bool ProtectBtnClick(OperationEnv &env, const std::function<void(ProtectController &)> &showModal);
