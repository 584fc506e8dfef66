#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace plat {

// Ordered, unsorted list of 8-bit lines, as held by a hidden list box.
// Lines are kept byte-exact: nothing is decoded until it is drawn.
class StringList
{
public:
    int Count() const { return int(m_lines.size()); }
    // Throws EStringListError for an index outside 0..Count()-1.
    const QByteArray &Strings(int index) const;
    const QByteArray &operator[](int index) const { return Strings(index); }

    void Add(const QByteArray &line) { m_lines.append(line); }
    void Clear() { m_lines.clear(); }

    // Replaces the list with the lines of a file opened read-only by the name
    // given (a bare name resolves against the working directory). Lines end at
    // CR, LF or CR LF; a NUL byte ends the text. Throws EFOpenError, leaving
    // the list untouched, when the file cannot be opened or read, is not a
    // regular file (a link counts as its target) or is larger than
    // MaxFileSize.
    void LoadFromFile(const QString &fileName);
    static constexpr qint64 MaxFileSize = 1 << 20;
    void SetText(const QByteArray &bytes);

private:
    QList<QByteArray> m_lines;
};

} // namespace plat
