#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace plat {

// Offers a program's commands to later starts of the same program on the
// D-Bus session bus: each running instance owns the name
// "<application id>-<pid>" (the application id a reverse domain name) and
// serves one object there, which tells on which display the instance runs and
// since when, and runs a command by name. Only connections of this user are
// answered; the bus daemon says whose a connection is. Owned by the caller;
// its name and object go with it.
class RemoteCommandService : public QObject
{
    Q_OBJECT

public:
    // Runs a command; returns why it was refused, empty once done.
    using Command = std::function<QString()>;

    explicit RemoteCommandService(const QString &applicationId, QObject *parent = nullptr);
    ~RemoteCommandService() override;

    void AddCommand(const QString &name, Command command);
    // Takes the name on the session bus. False where there is no session bus
    // (or it refuses the name): the program then runs without being reachable.
    bool Register();
    QString ServiceName() const { return m_serviceName; }

private:
    class Endpoint;
    friend class Endpoint;

    QString m_applicationId;
    QString m_serviceName;
    QString m_connectionName;
    QHash<QString, Command> m_commands;
    Endpoint *m_endpoint = nullptr;
};

} // namespace plat
