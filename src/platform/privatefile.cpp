#include "privatefile.h"

#include <QDir>
#include <QFile>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// The files that exist right now, as the kernel knows them: the path as
// bytes and the inode it was made as, so that removal never takes a file
// that someone put at the same path afterwards. A fixed table, because the
// exit handler must not allocate or lock.
struct Entry
{
    std::atomic<bool> used = false;
    char path[4096] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
std::array<Entry, 8> entries;
std::mutex tableMutex; // guards claiming and releasing entries, not the exit handler's reads
std::once_flag exitHookOnce;

// Unlinks path only while it still names the file made as (device, inode).
void removeIfSame(const char *path, dev_t device, ino_t inode) noexcept
{
    struct stat status;
    if (::lstat(path, &status) == 0 && status.st_dev == device && status.st_ino == inode)
        ::unlink(path);
}

int claimEntry(const QByteArray &path, const struct stat &status)
{
    const std::lock_guard lock(tableMutex);
    for (int slot = 0; slot < int(entries.size()); ++slot) {
        Entry &entry = entries[slot];
        if (entry.used)
            continue;
        std::strncpy(entry.path, path.constData(), sizeof entry.path - 1);
        entry.device = status.st_dev;
        entry.inode = status.st_ino;
        entry.used = true;
        return slot;
    }
    return -1;
}

} // namespace

QString PrivateFile::UserFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return QFile::decodeName(runtime);
    return QDir::tempPath();
}

std::unique_ptr<PrivateFile> PrivateFile::Create(const QString &stem, const QString &suffix)
{
    std::call_once(exitHookOnce, [] { std::atexit(RemoveAll); });
    const QByteArray suffixBytes = QFile::encodeName(suffix);
    QByteArray pattern = QFile::encodeName(QDir(UserFolder()).filePath(stem)) + ".XXXXXX" + suffixBytes;
    // O_CREAT | O_EXCL with mode 0600: never an existing file, never through a link.
    const int fd = ::mkostemps(pattern.data(), int(suffixBytes.size()), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    const bool known = ::fstat(fd, &status) == 0;
    ::close(fd);
    const int slot = known ? claimEntry(pattern, status) : -1;
    if (slot < 0) {
        if (known)
            removeIfSame(pattern.constData(), status.st_dev, status.st_ino);
        return nullptr;
    }
    return std::unique_ptr<PrivateFile>(new PrivateFile(QFile::decodeName(pattern), slot));
}

PrivateFile::PrivateFile(const QString &path, int slot) : m_path(path), m_slot(slot) {}

PrivateFile::~PrivateFile()
{
    Entry &entry = entries[m_slot];
    removeIfSame(entry.path, entry.device, entry.inode);
    const std::lock_guard lock(tableMutex);
    entry.used = false;
}

void PrivateFile::RemoveAll() noexcept
{
    for (Entry &entry : entries) {
        if (entry.used)
            removeIfSame(entry.path, entry.device, entry.inode);
    }
}

} // namespace plat
