#include "stringlist.h"

#include "exceptions.h"

#include <QFile>

namespace plat {

const QByteArray &StringList::Strings(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError(index);
    return m_lines.at(index);
}

void StringList::LoadFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(fileName);
    const QByteArray bytes = file.readAll();
    SetText(bytes);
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
