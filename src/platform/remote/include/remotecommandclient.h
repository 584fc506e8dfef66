#pragma once

#include <QString>
#include <QStringList>

namespace plat {

// The other side of RemoteCommandService: finds the instances of a program
// that run for this user on this display and asks one of them to run a
// command. Every call waits for its answer, within a bound; it needs an
// application object of Qt Core, and no display. Owned by the caller; its
// connection to the bus goes with it.
class RemoteCommandClient
{
public:
    explicit RemoteCommandClient(const QString &applicationId);
    ~RemoteCommandClient();
    RemoteCommandClient(const RemoteCommandClient &) = delete;
    RemoteCommandClient &operator=(const RemoteCommandClient &) = delete;

    // Connects to the session bus: empty once connected, else why not.
    QString Connect();
    // The instances' names on the bus, the first started first. An instance
    // of another user, or on another display, is left out, and so is one
    // that does not answer in time.
    QStringList Instances() const;
    // Asks an instance to run a command: empty once it has, else why not.
    QString Run(const QString &instance, const QString &command) const;

private:
    QString m_applicationId;
    QString m_connectionName;
    bool m_connected = false;
};

} // namespace plat
