#pragma once

// What the service and the client of remote commands share: the names on the
// bus, the bounds on what crosses it, and the way to the session bus.

#include <QString>

#include <optional>

class QDBusConnection;

namespace plat::remote {

// Every instance owns "<application id>-<pid>" and serves one object.
QString ServicePrefix(const QString &applicationId);
QString ObjectPath(const QString &applicationId);
QString Interface(const QString &applicationId);
inline constexpr char DescribeMethod[] = "Describe";
inline constexpr char RunMethod[] = "Run";

// What crosses the bus is the caller's word: a command's name and a
// display's name are refused past these.
inline constexpr qsizetype MaxCommandChars = 64;
inline constexpr qsizetype MaxDisplayChars = 4096;
// Names on the bus that a client looks at; a bus holds a handful of instances.
inline constexpr int MaxInstances = 64;
// How long a call may take: the bus daemon and an instance answer at once
// unless they hang, and a hung one must not hold up the caller.
inline constexpr int BusDaemonTimeoutMs = 1000;
inline constexpr int DescribeTimeoutMs = 1000;
inline constexpr int RunTimeoutMs = 5000;

// The display this process shows its windows on: its X display without the
// screen number and its Wayland display as a full path, as the environment
// names them. Two processes on the same display give the same text.
QString ThisDisplay();

// The session bus's address as the environment gives it, else the user's
// bus socket in the runtime folder; empty when there is neither. No bus is
// ever started for the occasion (libdbus would otherwise try to).
QString SessionBusAddress();

// The user id of a connection on the bus, as the bus daemon knows it.
std::optional<uint> UnixUserOf(const QDBusConnection &bus, const QString &connectionName);

} // namespace plat::remote
