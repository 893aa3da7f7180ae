#pragma once
// Texts for the probe's status mask and error codes, and the two reports that
// show them.
#include <string>

class Notifier;

// Text of the status mask: the highest set bit names it; "Target Running" when none.
std::string StatusText(int mask);
// Text of a main-channel error code.
std::string ErrorText(int code);
// Checksummed path: "<text> (CC:EE)" with code and echo as two hex digits each, or
// empty when the code has no text.
std::string ChecksummedErrorText(int code, int echo);

// "Target Communications Error: <text>" in a plain message box.
void ShowErrorReport(Notifier &notifier, int code);
// "Target Communication Status : <text>" in a plain message box.
void ShowStatusReport(Notifier &notifier, int mask);
