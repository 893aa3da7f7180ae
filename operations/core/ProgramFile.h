#pragma once
// The file scan and address handling that the Program and Verify dialogs share:
// find a program file's address range, show addresses, and the Browse dialog's
// choices.
#include <cstdint>
#include <string>
#include <vector>

class Notifier;
class NumberEntry;
class Settings;
class TObjectReader;

struct ScanResult {
    bool ok = false;
    std::uint64_t start = 0;   // lowest block address
    std::uint64_t end = 0;     // highest last byte
    std::uint32_t blockCount = 0; // blocks after the first
    std::uint64_t bytes = 0;   // the data bytes the file holds (the alignment fill not counted)
};

struct ScanRules {
    std::uint32_t unit = 1;        // alignment unit handed to the reader
    std::uint16_t maxLength = 1024;
    bool wide = false;             // 64-bit reads and 16-digit addresses
    bool checkAlignment = false;   // refuse blocks that do not start on a unit
};

// Program files used lately, newest first: burnmate.ini keys RecentProgramFile1
// ... RecentProgramFile8. Program and Verify offer them in their file box.
std::vector<std::string> RecentProgramFiles(const Settings &settings);
// Puts `file` first (once); false when the settings could not be written.
bool RememberProgramFile(Settings &settings, const std::string &file);

// Empty when the file can be opened for reading, else the system's reason.
std::string WhyUnreadable(const std::string &fileName);

// Opens, reads every block, closes. Messages: "Unable to Open " + name (with the
// reason, and only that one message, when the file cannot be opened at all),
// "Error Reading " + name, "<file> Contains Buffer Size of <n>", and the
// alignment message. A conversion failure inside the reader propagates.
ScanResult ScanProgramFile(TObjectReader &reader, Notifier &notifier, const std::string &fileName,
                           const ScanRules &rules);
// As ScanProgramFile, but a conversion failure closes the reader, is shown as
// an error and gives a result that is not ok.
ScanResult ScanProgramFileReporting(TObjectReader &reader, Notifier &notifier, const std::string &fileName,
                                    const ScanRules &rules);

// Upper-case hex with at least `digits` digits and no prefix.
std::string PlainHex(std::uint64_t value, int digits);
// The file name without its folder.
std::string BaseName(const std::string &path);
// The folder a Browse dialog opens in: the current name's folder, or the
// program folder when the name is empty.
std::string BrowseFolder(const std::string &currentName, const std::string &programFolder);
// Filter index (0 S19, 1 ELF, 2 Hex, 3 All Files) for the default file type.
int DefaultFilterIndex(const std::string &defaultFileType);
