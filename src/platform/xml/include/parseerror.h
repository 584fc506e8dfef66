#pragma once

#include "exceptions.h"

#include <QString>

namespace plat {

// The parser rejected the file. The message reads: reason, CR LF,
// "Line: <n>", CR LF, then the first 40 characters of the faulty line.
class EDOMParseError : public Exception
{
public:
    EDOMParseError(const QString &reason, int line, const QString &srcText);

    const QString &Reason() const { return m_reason; }
    int Line() const { return m_line; }
    // The whole faulty line as the parser decoded it, without its line break.
    const QString &SrcText() const { return m_srcText; }

private:
    QString m_reason;
    int m_line;
    QString m_srcText;
};

} // namespace plat
