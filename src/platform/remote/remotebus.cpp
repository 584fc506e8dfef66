#include "remotebus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace plat::remote {

QString ServicePrefix(const QString &applicationId)
{
    return applicationId + QLatin1Char('-');
}

QString ObjectPath(const QString &applicationId)
{
    return QLatin1Char('/') + QString(applicationId).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString Interface(const QString &applicationId)
{
    return applicationId + QLatin1String(".RemoteCommands");
}

QString ThisDisplay()
{
    // ":0" and ":0.0" are the same display; the screen is not part of it.
    static const QRegularExpression screen(QStringLiteral("^(.*:\\d+)\\.\\d+$"));
    QString x11 = qEnvironmentVariable("DISPLAY");
    if (const QRegularExpressionMatch match = screen.match(x11); match.hasMatch())
        x11 = match.captured(1);
    // A bare socket name lies in the runtime folder.
    QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty() && !QDir::isAbsolutePath(wayland))
        wayland = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(wayland);
    return QStringLiteral("DISPLAY=%1\nWAYLAND_DISPLAY=%2").arg(x11, QDir::cleanPath(wayland));
}

QString SessionBusAddress()
{
    if (const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); !address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QFileInfo socket(QDir(runtime).filePath(QStringLiteral("bus")));
    if (!socket.exists() || socket.isFile() || socket.isDir())
        return {};
    return QLatin1String("unix:path=") + socket.absoluteFilePath();
}

std::optional<uint> UnixUserOf(const QDBusConnection &bus, const QString &connectionName)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixUser"));
    ask << connectionName;
    const QDBusMessage answer = bus.call(ask, QDBus::Block, BusDaemonTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
        return std::nullopt;
    bool ok = false;
    const uint uid = answer.arguments().constFirst().toUInt(&ok);
    return ok ? std::optional<uint>(uid) : std::nullopt;
}

} // namespace plat::remote
