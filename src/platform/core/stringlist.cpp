#include "stringlist.h"

#include "exceptions.h"

#include <QFile>
#include <QScopeGuard>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

const QByteArray &StringList::Strings(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError(index);
    return m_lines.at(index);
}

namespace {

// The whole of a regular file of at most limit bytes, or nothing: a FIFO, a
// device or a folder under that name is never read, nor waited on. The
// descriptor is checked, not the name, so what is read is what was checked;
// a link is followed, and counts as what it leads to.
std::optional<QByteArray> readSmallRegularFile(const QString &fileName, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // Read for the size checked, not the limit: a read reserves all it may
    // get, and a language file of a few hundred bytes would take megabytes
    // of the heap for a moment. A file that grew since is read on, up to
    // one byte past the limit, which shows it grew too far.
    QByteArray bytes = file.read(status.st_size + 1);
    if (bytes.size() > status.st_size && file.error() == QFileDevice::NoError)
        bytes += file.read(limit + 1 - bytes.size());
    if (bytes.size() > limit || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

void StringList::LoadFromFile(const QString &fileName)
{
    const std::optional<QByteArray> bytes = readSmallRegularFile(fileName, MaxFileSize);
    if (!bytes)
        throw EFOpenError(fileName);
    SetText(*bytes);
}

void StringList::SetText(const QByteArray &bytes)
{
    m_lines.clear();
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end && *p != '\0') {
        const char *start = p;
        while (p < end && *p != '\0' && *p != '\r' && *p != '\n')
            ++p;
        m_lines.append(QByteArray(start, p - start));
        // After a line's end one CR and then one LF are skipped, so LF CR
        // ends two lines, the second one empty.
        if (p < end && *p == '\r')
            ++p;
        if (p < end && *p == '\n')
            ++p;
    }
}

} // namespace plat
