#include "parseerror.h"

namespace plat {

namespace {

// Characters of the faulty line that the error message quotes.
constexpr int QuotedSourceLength = 40;

QString quotedSource(const QString &srcText)
{
    int length = QuotedSourceLength;
    if (srcText.size() > length && srcText.at(length - 1).isHighSurrogate())
        --length;
    return srcText.left(length);
}

} // namespace

EDOMParseError::EDOMParseError(const QString &reason, int line, const QString &srcText)
    // One arg() call, so that a "%1" in the quoted text stays as it is.
    : Exception(QStringLiteral("%1\r\nLine: %2\r\n%3").arg(reason, QString::number(line), quotedSource(srcText))),
      m_reason(reason), m_line(line), m_srcText(srcText)
{
}

} // namespace plat
