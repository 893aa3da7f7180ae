/*
 * Makes a new empty folder for each object, named from the test's name, the process id and a
 * per-process counter, so folders in one run and folders of parallel test processes do not
 * collide. Anything left there from an earlier process with the same id is removed first.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A unique temporary folder under the build tree, removed at the end of the test.
class TempDir {
public:
    explicit TempDir(const std::string &name)
    {
        static int counter = 0;
        path_ = std::filesystem::path(ROMWRITE_TEST_TMP) / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path() const { return path_.string(); }
    std::string File(const std::string &name) const { return (path_ / name).string(); }
    void Write(const std::string &name, const std::string &text) const { std::ofstream(File(name), std::ios::binary) << text; }
    std::string Read(const std::string &name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};
