/*
 * Reads and writes the program's keys in one section of an IniFile, keeping public in-memory
 * copies in step: ReadStartup fills them once, and each Write method updates the copy and then the
 * file. Grouped writes run inside an IniFile::Batch scope and report through the file's LastError,
 * while single writes return the IniFile result directly. Two free helpers turn a stored
 * configuration-file name into a path.
 */
#include "Settings.h"

Settings::Settings(std::string path) : file_(std::move(path)) {}

void Settings::ReadStartup()
{
    CommSettings c;
    c.commMethod = ReadString("CommMethod", "USB");
    // Only this exact old name is mapped, and the new name is not written back here.
    if (c.commMethod == "Tremlet")
        c.commMethod = "Tremlet Parallel";
    // The cast keeps the low byte, so a stored 300 is read as 44.
    c.portId = static_cast<std::uint8_t>(ReadInteger("CommPortId", 48));
    c.ipAddress = ReadString("IPAddress", "");
    c.ipPort = ReadString("IPPort", "");
    c.baudRate = ReadString("BaudRate", "115200");
    c.clockDivisor = static_cast<std::uint16_t>(ReadInteger("DebugClockDivisor", 1));
    c.probeLibrary = ReadString("ProbeLibrary", "");
    c.gdbServer = ReadString("GdbServer", "");
    // Assigned whole, once every communication key has been read.
    communication = c;
    defaultFileType = ReadString("DefaultFileType", ".s19");
    lastFiles.program = ReadString("LastFile", "");
    lastFiles.verify = ReadString("LastFileVer", "");
    lastFiles.upload = ReadString("LastFileUpload", "");
}

std::string Settings::ReadConfigurationFile() const { return ReadString("ConfigurationFile", ""); }

// Any other text, including "Dollar" or a missing key, means the 0x prefix.
bool Settings::ReadHexPrefixDollar() const { return ReadString("HexPrefix", "") == "dollar"; }

bool Settings::WriteCommunication(const CommSettings &value)
{
    // The in-memory value changes even when the file write below fails.
    communication = value;
    {
        IniFile::Batch batch(file_);
        WriteString("CommMethod", value.commMethod);
        WriteInteger("CommPortId", value.portId);
        WriteString("IPAddress", value.ipAddress);
        WriteString("IPPort", value.ipPort);
        WriteString("BaudRate", value.baudRate);
        WriteInteger("DebugClockDivisor", value.clockDivisor);
        // The probe library and server profile are stored only once chosen, so a
        // file that never had them stays as it was; going back to the defaults
        // removes them again.
        WriteOptional("ProbeLibrary", value.probeLibrary);
        WriteOptional("GdbServer", value.gdbServer);
    }
    // The braces end the Batch before LastError is read, so anything it does when it goes away is
    // covered by this check.
    return file_.LastError().empty();
}

bool Settings::WriteDefaultFileType(const std::string &type)
{
    defaultFileType = type;
    return WriteString("DefaultFileType", type);
}

bool Settings::WriteLastFiles()
{
    {
        IniFile::Batch batch(file_);
        WriteString("LastFile", lastFiles.program);
        WriteString("LastFileVer", lastFiles.verify);
        WriteString("LastFileUpload", lastFiles.upload);
    }
    return file_.LastError().empty();
}

bool Settings::WriteConfigurationFile(const std::string &path) { return WriteString("ConfigurationFile", path); }

bool Settings::WriteHexPrefix(bool dollar) { return WriteString("HexPrefix", dollar ? "dollar" : "0x"); }

void Settings::WriteOptional(const std::string &key, const std::string &value)
{
    // An empty value for a key that is already absent neither writes nor deletes anything.
    if (!value.empty())
        WriteString(key, value);
    else if (file_.ValueExists(kSection, key))
        file_.DeleteKey(kSection, key);
}

std::string Settings::ReadString(const std::string &key, const std::string &def) const
{
    return file_.ReadString(kSection, key, def);
}

std::int32_t Settings::ReadInteger(const std::string &key, std::int32_t def) const
{
    return file_.ReadInteger(kSection, key, def);
}

bool Settings::WriteString(const std::string &key, const std::string &value)
{
    return file_.WriteString(kSection, key, value);
}

bool Settings::WriteInteger(const std::string &key, std::int64_t value)
{
    return file_.WriteInteger(kSection, key, value);
}

std::string JoinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    // Avoids a doubled separator: "/opt/bm/" and "flash.ini" give "/opt/bm/flash.ini", as
    // "/opt/bm" does.
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string ResolveConfigurationFile(const std::string &programFolder, const std::string &stored)
{
    if (stored.empty())
        return stored;
    // Both separators count as "has a folder": files stored on Windows used "\".
    if (stored.find('/') != std::string::npos || stored.find('\\') != std::string::npos)
        return stored;
    // A bare name such as "flash.ini" lands in the program folder; "cfg/flash.ini" was returned
    // unchanged above.
    return JoinPath(programFolder, stored);
}
