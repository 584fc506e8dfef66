#include "remotecommandservice.h"

#include "remotebus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>

#include <chrono>

#include <unistd.h>

namespace plat {

namespace {

// The system's monotonic clock (steady_clock is CLOCK_MONOTONIC), which
// every process of the machine shares.
qlonglong monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The object on the bus. QtDBus calls its scriptable slots from the event
// loop of the thread it lives in, with the call at hand as its context.
class RemoteCommandService::Endpoint : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit Endpoint(RemoteCommandService &service)
        : QObject(&service), m_service(service), m_display(remote::ThisDisplay()),
          m_startedMs(monotonicMs())
    {
    }

public slots:
    // Where and since when this instance runs, in milliseconds of the
    // monotonic clock: the client orders the instances by it.
    Q_SCRIPTABLE QString Describe(qlonglong &startedMs)
    {
        startedMs = m_startedMs;
        return callerIsThisUser() ? m_display : QString();
    }

    Q_SCRIPTABLE void Run(const QString &command)
    {
        if (!callerIsThisUser())
            return;
        if (command.size() > remote::MaxCommandChars) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("the command's name is too long"));
            return;
        }
        const auto found = m_service.m_commands.constFind(command);
        if (found == m_service.m_commands.constEnd()) {
            sendErrorReply(remote::Interface(m_service.m_applicationId) + QLatin1String(".UnknownCommand"),
                           QStringLiteral("no command \"%1\"").arg(command));
            return;
        }
        QString refusal;
        try {
            refusal = (*found)();
        } catch (...) {
            refusal = QStringLiteral("the command failed");
        }
        if (!refusal.isEmpty())
            sendErrorReply(remote::Interface(m_service.m_applicationId) + QLatin1String(".Refused"), refusal);
    }

private:
    // Another user on the same bus (a system-wide bus, a daemon configured to
    // let others in) gets nothing but a refusal, nor learns the display.
    bool callerIsThisUser()
    {
        const std::optional<uint> uid = remote::UnixUserOf(connection(), message().service());
        if (uid && *uid == uint(geteuid()))
            return true;
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the user who runs the program may ask it"));
        return false;
    }

    RemoteCommandService &m_service;
    const QString m_display;
    const qlonglong m_startedMs;
};

RemoteCommandService::RemoteCommandService(const QString &applicationId, QObject *parent)
    : QObject(parent), m_applicationId(applicationId),
      m_serviceName(remote::ServicePrefix(applicationId) + QString::number(QCoreApplication::applicationPid())),
      m_connectionName(QStringLiteral("plat-remote-service-") + m_serviceName)
{
}

RemoteCommandService::~RemoteCommandService()
{
    if (!m_endpoint)
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(remote::ObjectPath(m_applicationId));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void RemoteCommandService::AddCommand(const QString &name, Command command)
{
    m_commands.insert(name, std::move(command));
}

bool RemoteCommandService::Register()
{
    if (m_endpoint)
        return true;
    const QString address = remote::SessionBusAddress();
    if (address.isEmpty())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    m_endpoint = new Endpoint(*this);
    // The object first, so that nobody finds the name without it.
    if (bus.isConnected()
        && bus.registerObject(remote::ObjectPath(m_applicationId), remote::Interface(m_applicationId), m_endpoint,
                              QDBusConnection::ExportScriptableSlots)
        && bus.registerService(m_serviceName))
        return true;
    bus.unregisterObject(remote::ObjectPath(m_applicationId));
    QDBusConnection::disconnectFromBus(m_connectionName);
    delete std::exchange(m_endpoint, nullptr);
    return false;
}

} // namespace plat

#include "remotecommandservice.moc"
