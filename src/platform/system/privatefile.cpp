#include "privatefile.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// The files that exist right now, as the kernel knows them: the folder they
// were made in (held open, so a renamed or replaced path cannot move them),
// the name in it and the inode they were made as, so that removal never
// takes a file that someone put at the same name afterwards. A fixed table,
// because the exit handler must not allocate or lock.
struct Entry
{
    std::atomic<bool> used = false;
    int folder = -1;
    char name[256] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
std::array<Entry, 8> entries;
std::mutex tableMutex; // guards claiming and releasing entries, not the exit handler's reads
std::once_flag exitHookOnce;
std::atomic<bool> namelessAllowed = true;

constexpr int NameAttempts = 100;
constexpr int RandomLength = 6;

// Unlinks name in folder only while it still names the file made as (device, inode).
void removeIfSame(int folder, const char *name, dev_t device, ino_t inode) noexcept
{
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == device
        && status.st_ino == inode)
        ::unlinkat(folder, name, 0);
}

int claimEntry(int folder, const QByteArray &name, const struct stat &status)
{
    const std::lock_guard lock(tableMutex);
    for (int slot = 0; slot < int(entries.size()); ++slot) {
        Entry &entry = entries[slot];
        if (entry.used)
            continue;
        std::strncpy(entry.name, name.constData(), sizeof entry.name - 1);
        entry.folder = folder;
        entry.device = status.st_dev;
        entry.inode = status.st_ino;
        entry.used = true;
        return slot;
    }
    return -1;
}

QString tempFolder()
{
    QString temp = QFile::decodeName(qgetenv("TMPDIR"));
    while (temp.size() > 1 && temp.endsWith(QLatin1Char('/')))
        temp.chop(1);
    return temp.isEmpty() ? QStringLiteral("/tmp") : temp;
}

// Whether nobody but the user (and root) can rename, replace or add entries
// in the folder. A sticky folder such as /tmp lets others add entries but
// not touch ours; each file is made exclusively, so that is enough.
QString untrustedFolder(const QString &path, const struct stat &status)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("the folder %1 belongs to another user").arg(path);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("the folder %1 is writable by other users").arg(path);
    return {};
}

// The folder, opened and checked as the object it is now; -1 and why when it
// cannot be used.
int openFolder(const QString &path, QString &why)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (!bytes.startsWith('/')) {
        why = QStringLiteral("the folder \"%1\" is not an absolute path").arg(path);
        return -1;
    }
    const int folder = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        if (error == ENOENT)
            why = QStringLiteral("the folder %1 does not exist").arg(path);
        else if (error == ENOTDIR)
            why = QStringLiteral("%1 is not a folder").arg(path);
        else
            why = QStringLiteral("the folder %1 cannot be opened: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    struct stat status;
    if (::fstat(folder, &status) != 0)
        why = QStringLiteral("the folder %1 cannot be examined").arg(path);
    else
        why = untrustedFolder(path, status);
    if (!why.isEmpty()) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// A file without a name in the folder, which cannot be given one later
// (O_EXCL); -1 where the kernel or the file system does not make such files
// (EOPNOTSUPP, or EISDIR from a kernel that does not know the flag).
int openNameless(int folder)
{
#ifdef O_TMPFILE
    if (namelessAllowed)
        return ::openat(folder, ".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
#endif
    return -1;
}

QByteArray randomPart()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray part(RandomLength, '\0');
    for (char &c : part)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return part;
}

} // namespace

QString PrivateFile::UserFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat status;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return QFile::decodeName(runtime);
    return tempFolder();
}

std::unique_ptr<PrivateFile> PrivateFile::Create(const QString &stem, const QString &suffix, QString *whyNot)
{
    std::call_once(exitHookOnce, [] { std::atexit(RemoveAll); });
    QString why;
    const auto refuse = [&](const QString &reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    const QString folderPath = UserFolder();
    const int folder = openFolder(folderPath, why);
    if (folder < 0)
        return refuse(why);
    if (const int fd = openNameless(folder); fd >= 0) {
        ::close(folder);
        return std::unique_ptr<PrivateFile>(new PrivateFile(folderPath, {}, fd, -1));
    }
    int fd = -1;
    QByteArray name;
    int error = EEXIST;
    for (int attempt = 0; attempt < NameAttempts && fd < 0 && error == EEXIST; ++attempt) {
        name = QFile::encodeName(stem) + '.' + randomPart() + QFile::encodeName(suffix);
        // Never an existing file, never through a link.
        fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
    }
    struct stat status;
    const int slot = fd >= 0 && ::fstat(fd, &status) == 0 ? claimEntry(folder, name, status) : -1;
    if (slot < 0) {
        if (fd >= 0) {
            removeIfSame(folder, name.constData(), status.st_dev, status.st_ino);
            ::close(fd);
        }
        ::close(folder);
        return refuse(QStringLiteral("no file can be made in the folder %1: %2")
                          .arg(folderPath, QString::fromLocal8Bit(std::strerror(error ? error : EMFILE))));
    }
    const QString path = folderPath + QLatin1Char('/') + QFile::decodeName(name);
    return std::unique_ptr<PrivateFile>(new PrivateFile(folderPath, path, fd, slot));
}

PrivateFile::PrivateFile(const QString &folder, const QString &path, int fd, int slot)
    : m_folder(folder), m_path(path), m_fd(fd), m_slot(slot)
{
}

PrivateFile::~PrivateFile()
{
    if (m_slot < 0) {
        ::close(m_fd); // the file's last descriptor: it is gone
        return;
    }
    Entry &entry = entries[m_slot];
    removeIfSame(entry.folder, entry.name, entry.device, entry.inode);
    const int folder = entry.folder;
    {
        const std::lock_guard lock(tableMutex);
        entry.used = false;
    }
    ::close(folder);
    ::close(m_fd);
}

std::optional<QByteArray> PrivateFile::ReadAll(qint64 maxBytes) const
{
    struct stat status;
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes)
        return std::nullopt;
    QByteArray bytes;
    bytes.reserve(qsizetype(status.st_size));
    char piece[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_fd, piece, sizeof piece, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        offset += n;
        // The file grew past the limit since fstat().
        if (offset > maxBytes)
            return std::nullopt;
        bytes.append(piece, n);
    }
}

void PrivateFile::SetNamelessAllowed(bool allowed)
{
    namelessAllowed = allowed;
}

void PrivateFile::RemoveAll() noexcept
{
    for (Entry &entry : entries) {
        if (entry.used)
            removeIfSame(entry.folder, entry.name, entry.device, entry.inode);
    }
}

} // namespace plat
