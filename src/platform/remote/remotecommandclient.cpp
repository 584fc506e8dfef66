#include "remotecommandclient.h"

#include "remotebus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <algorithm>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace plat {

namespace {

struct Instance
{
    qlonglong startedMs;
    qlonglong pid;
    QString name;
};

// The pid that ends the name, or 0 when the name is not an instance's.
qlonglong pidOf(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return 0;
    bool ok = false;
    const qlonglong pid = QStringView(name).mid(prefix.size()).toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QStringList namesOnBus(const QDBusConnection &bus)
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("ListNames"));
    const QDBusMessage answer = bus.call(ask, QDBus::Block, remote::BusDaemonTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return answer.arguments().constFirst().toStringList();
}

} // namespace

RemoteCommandClient::RemoteCommandClient(const QString &applicationId)
    : m_applicationId(applicationId),
      m_connectionName(QStringLiteral("plat-remote-client-%1").arg(quintptr(this), 0, 16))
{
}

RemoteCommandClient::~RemoteCommandClient()
{
    if (m_connected)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QString RemoteCommandClient::Connect()
{
    const QString address = remote::SessionBusAddress();
    if (address.isEmpty())
        return QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set, and $XDG_RUNTIME_DIR/bus is no socket)");
    const QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    m_connected = true;
    if (!bus.isConnected())
        return QStringLiteral("cannot reach the D-Bus session bus: ") + bus.lastError().message();
    return {};
}

QStringList RemoteCommandClient::Instances() const
{
    const QDBusConnection bus(m_connectionName);
    const QString prefix = remote::ServicePrefix(m_applicationId);
    const QString display = remote::ThisDisplay();
    std::vector<Instance> found;
    int asked = 0;
    for (const QString &name : namesOnBus(bus)) {
        const qlonglong pid = pidOf(name, prefix);
        if (pid == 0 || asked >= remote::MaxInstances)
            continue;
        ++asked;
        // Another user's name, on a bus that lets others in, is not ours to call.
        if (remote::UnixUserOf(bus, name) != uint(geteuid()))
            continue;
        const QDBusMessage ask = QDBusMessage::createMethodCall(name, remote::ObjectPath(m_applicationId),
                                                                remote::Interface(m_applicationId),
                                                                QLatin1String(remote::DescribeMethod));
        const QDBusMessage answer = bus.call(ask, QDBus::Block, remote::DescribeTimeoutMs);
        const QVariantList values = answer.arguments();
        if (answer.type() != QDBusMessage::ReplyMessage || values.size() != 2)
            continue;
        const QString where = values[0].toString();
        if (where.size() <= remote::MaxDisplayChars && where == display)
            found.push_back({values[1].toLongLong(), pid, name});
    }
    std::sort(found.begin(), found.end(), [](const Instance &a, const Instance &b) {
        return std::tie(a.startedMs, a.pid) < std::tie(b.startedMs, b.pid);
    });
    QStringList names;
    for (const Instance &instance : found)
        names.append(instance.name);
    return names;
}

QString RemoteCommandClient::Run(const QString &instance, const QString &command) const
{
    if (!m_connected)
        return QStringLiteral("not connected to the D-Bus session bus");
    const QDBusConnection bus(m_connectionName);
    QDBusMessage ask = QDBusMessage::createMethodCall(instance, remote::ObjectPath(m_applicationId),
                                                      remote::Interface(m_applicationId),
                                                      QLatin1String(remote::RunMethod));
    ask << command;
    const QDBusMessage answer = bus.call(ask, QDBus::Block, remote::RunTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return {};
    if (answer.errorName() == QDBusError::errorString(QDBusError::NoReply))
        return QStringLiteral("it did not answer in time");
    return answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
}

} // namespace plat
