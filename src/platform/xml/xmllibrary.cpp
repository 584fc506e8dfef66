/*
 * Counts the living Use objects and keeps the library open while there is at least one. The first
 * Use opens it and fills a table of function pointers, which Call() hands out; the last one closes
 * it and empties the table. Count, handle and table change under one lock.
 */
#include "xmllibrary.h"

#include "exceptions.h"

#include <dlfcn.h>

#include <mutex>

namespace plat::xmllib {

namespace {

Functions functions;
void *handle = nullptr;
int users = 0;
// A document may be loaded on a worker thread while the GUI thread still
// releases the previous one.
std::mutex usersLock;
const QString DefaultLibraryFile = QStringLiteral("libxml2.so.2");
QString libraryFile = DefaultLibraryFile;

[[noreturn]] void noDom()
{
    throw Exception(QStringLiteral("Microsoft MSXML is not installed"));
}

void load()
{
    handle = dlopen(libraryFile.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        noDom();
    bool complete = true;
#define PLAT_XML_RESOLVE(name)                                                                                        \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handle, #name));                              \
    complete = complete && functions.name;
    PLAT_XML_FUNCTIONS(PLAT_XML_RESOLVE)
#undef PLAT_XML_RESOLVE
    if (!complete) {
        // One missing symbol rejects the whole library, so no caller meets a half-filled table.
        dlclose(handle);
        handle = nullptr;
        functions = {};
        noDom();
    }
}

} // namespace

const Functions &Call()
{
    return functions;
}

Use::Use()
{
    const std::lock_guard lock(usersLock);
    if (users == 0)
        load();
    // Counted only once load() has returned: if it throws, users stays 0 and the next Use tries
    // again.
    ++users;
}

Use::~Use()
{
    const std::lock_guard lock(usersLock);
    if (--users > 0)
        return;
    // libxml2 frees its global state as it is unloaded.
    dlclose(handle);
    handle = nullptr;
    functions = {};
}

bool IsLoaded()
{
    void *loaded = dlopen(libraryFile.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing, but a handle it returns holds a reference that must be given
    // back.
    if (loaded)
        dlclose(loaded);
    return loaded != nullptr;
}

void SetLibraryFile(const QString &file)
{
    libraryFile = file;
}

void ResetLibraryFile()
{
    libraryFile = DefaultLibraryFile;
}

} // namespace plat::xmllib
