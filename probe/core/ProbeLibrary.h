#pragma once
// A dlopen'ed probe library. Shared by the link and by any worker thread that may
// still be running inside it: the library is closed only when the last owner lets
// go, so it is never unloaded under a thread that is executing its code.
#include <memory>
#include <string>

class ProbeLibrary {
public:
    // Opens `path` (a full path, or a bare name looked up on the system's library
    // path). Empty when it cannot be loaded.
    static std::shared_ptr<ProbeLibrary> Open(const std::string &path);
    ~ProbeLibrary();
    ProbeLibrary(const ProbeLibrary &) = delete;
    ProbeLibrary &operator=(const ProbeLibrary &) = delete;

    void *Symbol(const char *name) const;

private:
    explicit ProbeLibrary(void *handle) : handle_(handle) {}
    void *handle_;
};
