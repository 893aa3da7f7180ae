#pragma once
#include "CommSettings.h"
#include "IniFile.h"

#include <cstdint>
#include <string>

// The program settings, burnmate.ini in the program folder, section "Burnmate".
// Read once at start-up; each setting is written the moment it changes and
// nothing is written at close. A missing file or key gives the default.
class Settings {
public:
    static constexpr const char *kSection = "Burnmate";
    static constexpr const char *kFileName = "burnmate.ini";

    struct LastFiles {
        std::string program;  // LastFile
        std::string verify;   // LastFileVer
        std::string upload;   // LastFileUpload
    };

    explicit Settings(std::string path);

    IniFile &File() { return file_; }
    const std::string &FileName() const { return file_.FileName(); }

    // Start-up reading, first part, in the order of the file's keys:
    // communication keys (legacy "Tremlet" becomes "Tremlet Parallel"), the default
    // file type and the three last-file names.
    void ReadStartup();
    // Read after the probe link is configured.
    std::string ReadConfigurationFile() const;
    // True when HexPrefix is exactly "dollar".
    bool ReadHexPrefixDollar() const;

    // The six keys of the communications dialog are written together when it closes,
    // with ProbeLibrary and GdbServer when they are set.
    CommSettings communication;
    std::string defaultFileType = ".s19";
    LastFiles lastFiles;

    // Writes; each returns false when the file could not be written (see LastError()).
    // They also update the in-memory values.
    bool WriteCommunication(const CommSettings &value);
    bool WriteDefaultFileType(const std::string &type);
    bool WriteLastFiles();  // all three keys, even empty ones
    bool WriteConfigurationFile(const std::string &path);
    bool WriteHexPrefix(bool dollar);  // "dollar" or "0x"

    // Generic access to the section for other parts of the program.
    std::string ReadString(const std::string &key, const std::string &def) const;
    std::int32_t ReadInteger(const std::string &key, std::int32_t def) const;
    bool WriteString(const std::string &key, const std::string &value);
    bool WriteInteger(const std::string &key, std::int64_t value);
    const std::string &LastError() const { return file_.LastError(); }

private:
    // Writes a non-empty value; an empty one removes the key (absent = default).
    void WriteOptional(const std::string &key, const std::string &value);

    IniFile file_;
};

// Path helpers for the program folder.
// Joins folder and name with one separator between them.
std::string JoinPath(const std::string &folder, const std::string &name);
// A stored configuration-file name without a folder means the program folder;
// a name with a folder is used unchanged; an empty name stays empty.
std::string ResolveConfigurationFile(const std::string &programFolder, const std::string &stored);
