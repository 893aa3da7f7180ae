/*
 * Wraps a dlopen handle: Open binds every symbol at once (RTLD_NOW), keeps them out of the global
 * namespace, and the destructor closes the handle.
 */
#include "ProbeLibrary.h"

#include <dlfcn.h>

std::shared_ptr<ProbeLibrary> ProbeLibrary::Open(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return std::shared_ptr<ProbeLibrary>(new ProbeLibrary(handle));
}

ProbeLibrary::~ProbeLibrary()
{
    if (handle_)
        dlclose(handle_);
}

void *ProbeLibrary::Symbol(const char *name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}
