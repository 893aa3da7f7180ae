#include "SafeFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool ResolveLinks(const std::string &path, std::string &target, std::string &why)
{
    std::string current = path;
    // As many hops as the system itself follows before it gives up (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        std::string next(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), next.data(), next.size());
        if (n < 0) {
            target = current;
            return true;
        }
        next.resize(std::size_t(n));
        if (!next.empty() && next[0] != '/') {
            const std::size_t slash = current.find_last_of('/');
            if (slash != std::string::npos)
                next = current.substr(0, slash + 1) + next;
        }
        current = next;
    }
    why = std::strerror(ELOOP);
    return false;
}

std::string SizeText(std::uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

int OpenRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &why)
{
    // O_NONBLOCK: opening a FIFO without a writer (or a device) must not stall;
    // such files are refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        ::close(fd);
        return -1;
    }
    if (maxBytes != 0 && std::uint64_t(st.st_size) > maxBytes) {
        why = "larger than " + SizeText(maxBytes);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE *OpenRegularStream(const std::string &path, std::uint64_t maxBytes, std::string &why)
{
    const int fd = OpenRegularFile(path, maxBytes, why);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "rb");
    if (!f) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

bool ReadRegularFile(const std::string &path, std::uint64_t maxBytes, std::string &text, std::string &why)
{
    text.clear();
    const int fd = OpenRegularFile(path, maxBytes, why);
    if (fd < 0)
        return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, std::size_t(n));
        // The file may have grown since it was measured.
        if (maxBytes != 0 && text.size() > maxBytes) {
            why = "larger than " + SizeText(maxBytes);
            ::close(fd);
            text.clear();
            return false;
        }
    }
    ::close(fd);
    return true;
}

// ---------------------------------------------------------------- ReplacingFile

ReplacingFile::~ReplacingFile() { Discard(); }

bool ReplacingFile::Fail(const std::string &what, int err)
{
    error_ = what + (err ? std::string(" (") + std::strerror(err) + ")" : std::string());
    return false;
}

bool ReplacingFile::Open(const std::string &path)
{
    Discard();
    error_.clear();
    writeFailed_ = false;
    std::string why;
    if (!ResolveLinks(path, target_, why))
        return Fail(path + ": " + why, 0);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return Fail(path + " is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file"), 0);
    if (exists && ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0))
        return Fail(path + " is read-only", 0);

    // Next to the target so that the rename stays on one file system; a name of
    // our own that no other writer (another process, another object) can pick.
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = target_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        temp_.clear();
        return Fail("cannot create a file next to " + target_, err);
    }
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);  // the creation mode went through the umask
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return Fail("cannot write " + target_, err);
    }
    return true;
}

bool ReplacingFile::Write(const void *data, std::size_t size)
{
    if (!stream_ || writeFailed_)
        return false;
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size) {
        writeFailed_ = true;
        return Fail("cannot write " + target_, errno);
    }
    return true;
}

bool ReplacingFile::Seek(std::uint64_t offset)
{
    if (!stream_ || writeFailed_)
        return false;
    if (::fseeko(stream_, off_t(offset), SEEK_SET) != 0) {
        writeFailed_ = true;
        return Fail("cannot write " + target_, errno);
    }
    return true;
}

bool ReplacingFile::Commit()
{
    if (!stream_)
        return false;
    if (writeFailed_) {
        Discard();
        return false;
    }
    // Every byte on the disk before the name moves: a crash leaves the old
    // file or the whole new one.
    bool ok = std::fflush(stream_) == 0;
    int err = ok ? 0 : errno;
    if (ok && ::fsync(::fileno(stream_)) != 0) {
        ok = false;
        err = errno;
    }
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    stream_ = nullptr;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
        Fail("cannot replace " + target_, err);
    } else if (!ok) {
        Fail("cannot write " + target_, err);
    }
    if (!ok)
        ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
}

void ReplacingFile::Discard()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

// ---------------------------------------------------------------- FileUpdateLock

namespace {
constexpr int kLockWaitMs = 10000;
}

FileUpdateLock::FileUpdateLock(const std::string &target)
{
    // The file is replaced by renames, so the lock taken may be on a file that
    // has just been replaced: then it is taken again on the one now in place.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
            return;
        // Holders keep it for one write; a process stuck with it held must not
        // stop this one for good, so the wait is bounded.
        int r;
        for (int waited = 0; (r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && waited < kLockWaitMs; waited += 2)
            ::usleep(2000);
        struct stat held {}, now {};
        if (r == 0 && ::fstat(fd, &held) == 0 && ::stat(target.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (r != 0)
            return;
    }
}

FileUpdateLock::~FileUpdateLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}
