#pragma once
// Reading and writing the files a user names, so that a wrong name or a
// failure never costs data or hangs the program:
//  - files are read only when they are regular files (or links to one), opened
//    without blocking (a FIFO or device never stalls the open) and, where the
//    caller gives one, below a size limit;
//  - files are written through a temporary file in the same folder that
//    replaces the old file only when it is complete, so a failure halfway
//    (bus error, full disk, Ctrl-C) leaves the old file as it was;
//  - a read-modify-write of a shared file is done under a lock on that file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The file a path names, following symbolic links (also a link to a file not
// made yet), so a write replaces that file and leaves the links in place.
// False, with the reason, for a chain of links that does not end (a loop).
bool ResolveLinks(const std::string &path, std::string &target, std::string &why);

// "1 MiB", "64 KiB", "300 bytes": a limit as messages state it.
std::string SizeText(std::uint64_t bytes);

// Opens `path` for reading when it is a regular file (or a link to one) of at
// most `maxBytes` bytes (0: no limit). Returns the descriptor (blocking reads,
// close-on-exec), or -1 with the reason in `why`: the system's text, "not a
// regular file", or "larger than <limit>".
int OpenRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &why);
// As OpenRegularFile, as a stdio stream ("rb"); null with the reason.
std::FILE *OpenRegularStream(const std::string &path, std::uint64_t maxBytes, std::string &why);
// The whole content of a regular file of at most `maxBytes` bytes.
bool ReadRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &text, std::string &why);

// A file written anew: the content goes to a temporary file next to the target,
// which is renamed over the target by Commit. Until then (and when the object
// goes away without a Commit) the old file stays as it was.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Prepares to replace `path` (through links: the file they name). Refused,
    // with Error(): a name that exists and is not a regular file, a file marked
    // read-only, a link loop, a folder where no file can be made.
    bool Open(const std::string &path);
    bool IsOpen() const { return stream_ != nullptr; }
    // Appends; false once a write has failed (Commit then fails too).
    bool Write(const void *data, std::size_t size);
    bool Write(const std::string &text) { return Write(text.data(), text.size()); }
    // Moves where the next Write goes (a file written out of order); false
    // once a write has failed.
    bool Seek(std::uint64_t offset);
    // Flushes the content to the disk and puts it in place of the old file.
    bool Commit();
    // Drops the new content; the old file stays.
    void Discard();

    const std::string &Error() const { return error_; }
    // The file being replaced (links followed).
    const std::string &Target() const { return target_; }

private:
    bool Fail(const std::string &what, int err);

    std::FILE *stream_ = nullptr;
    std::string target_;
    std::string temp_;
    std::string error_;
    bool writeFailed_ = false;
};

// An exclusive lock on the file a path names (made empty when missing), for a
// read-modify-write that other processes must not interleave with. The lock
// follows the file across the rename of a replacement: it is taken on the
// file that the path names once the lock is held.
class FileUpdateLock {
public:
    explicit FileUpdateLock(const std::string &target);
    ~FileUpdateLock();
    FileUpdateLock(const FileUpdateLock &) = delete;
    FileUpdateLock &operator=(const FileUpdateLock &) = delete;
    // False when no lock could be taken (a folder that cannot be written); the
    // write then goes on unlocked, as it did before locks.
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
