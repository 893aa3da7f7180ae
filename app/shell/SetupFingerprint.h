#pragma once
#include "SetupModel.h"

#include <string>

// Everything of the setup that a configuration file keeps, as one string: two
// setups with the same fingerprint save the same file. The main window keeps the
// fingerprint of the setup as loaded or saved to tell whether the user has
// changed it since (the title marks it, closing asks before anything is lost).
// Grid and entry texts are taken as typed, so an edit not yet committed counts.
std::string SetupFingerprint(const SetupModel &setup);
