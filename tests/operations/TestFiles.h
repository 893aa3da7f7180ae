#pragma once
// Helpers for the program-file tests: a private temporary folder, files written
// from text or bytes, shell commands, and a writer of small ELF executables.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testfiles {

inline std::filesystem::path TempDir(const std::string &name)
{
    auto dir = std::filesystem::path(ROMWRITE_TEST_TMP) / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string Write(const std::filesystem::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

inline std::string Write(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

inline std::string Read(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; returns its exit status (or -1), standard output in `out`.
inline int Run(const std::string &command, std::string *out = nullptr)
{
    std::FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const std::string &tool) { return Run("command -v " + tool + " >/dev/null 2>&1") == 0; }

struct ElfSegment {
    std::uint32_t type = 1;
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::vector<std::uint8_t> bytes;  // the file part
    std::uint32_t memsz = 0;          // 0: same as the file part
    std::uint32_t flags = 5;          // R+X
    std::int64_t offsetOverride = -1; // to point a section somewhere else
};

// An ELF32 executable (or another type) with the given program headers, in
// either byte order. The sections' bytes follow the program-header table.
inline std::vector<std::uint8_t> Elf32(bool bigEndian, const std::vector<ElfSegment> &segments,
                                       std::uint16_t type = 2, bool withTable = true)
{
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(std::uint8_t(v >> (8 * (bigEndian ? size - 1 - i : i))));
    };
    const std::uint32_t phoff = 52;
    out = {0x7F, 'E', 'L', 'F', 1, std::uint8_t(bigEndian ? 2 : 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put(type, 2);
    put(20, 2);  // machine
    put(1, 4);
    put(segments.empty() ? 0 : segments[0].vaddr, 4);
    put(withTable ? phoff : 0, 4);
    put(0, 4);
    put(0, 4);
    put(52, 2);
    put(32, 2);
    put(withTable ? segments.size() : 0, 2);
    put(40, 2);
    put(0, 2);
    put(0, 2);
    std::uint32_t dataOffset = phoff + 32 * std::uint32_t(segments.size());
    for (const auto &s : segments) {
        put(s.type, 4);
        put(s.offsetOverride >= 0 ? std::uint64_t(s.offsetOverride) : dataOffset, 4);
        put(s.vaddr, 4);
        put(s.paddr, 4);
        put(s.bytes.size(), 4);
        put(s.memsz ? s.memsz : s.bytes.size(), 4);
        put(s.flags, 4);
        put(4, 4);
        dataOffset += std::uint32_t(s.bytes.size());
    }
    for (const auto &s : segments)
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    return out;
}

} // namespace testfiles
