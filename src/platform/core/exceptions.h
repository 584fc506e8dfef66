#pragma once

#include <QString>

#include <exception>

namespace plat {

// Failures travel as exceptions carrying a fixed English message; the
// application's error box shows that message (see Application::HandleException).
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_what(m_message.toLocal8Bit()) {}

    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Silent exception: it unwinds the handler but shows no error box.
class EAbort : public Exception
{
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

class EFOpenError : public Exception
{
public:
    explicit EFOpenError(const QString &fileName)
        : Exception(QStringLiteral("Cannot open file %1").arg(fileName)) {}
};

class EStringListError : public Exception
{
public:
    explicit EStringListError(int index)
        : Exception(QStringLiteral("List index out of bounds (%1)").arg(index)) {}
};

} // namespace plat
