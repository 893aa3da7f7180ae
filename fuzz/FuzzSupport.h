#pragma once
// What the fuzz targets share: a broken invariant aborts (libFuzzer keeps the
// input), and inputs that stand for a file are written to a scratch folder of
// this process, removed when the run ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A fresh folder under the system's temporary folder, made on first use and
// removed at exit (a crash leaves it, next to the saved input).
inline const std::string &ScratchDir()
{
    // Never destroyed: the exit handler that removes the folder runs after
    // static objects are gone.
    static const std::string *dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "romwrite-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("romwrite fuzz: cannot make a scratch folder");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

// Writes `size` bytes to <scratch>/<name> and returns its path; empty when it
// cannot be written.
inline std::string WriteInputFile(const char *name, const std::uint8_t *data, std::size_t size)
{
    const std::string path = ScratchDir() + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? path : std::string();
}
