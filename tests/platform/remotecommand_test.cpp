// The remote commands over a D-Bus session bus of the test's own: a
// dbus-daemon started for each test program, never the user's bus.

#include "remotecommandclient.h"
#include "remotecommandservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>

namespace {

const QString AppId = QStringLiteral("org.example.RemoteTest");

// A dbus-daemon of the test's own, with its address in
// DBUS_SESSION_BUS_ADDRESS while it runs: the daemon's own session
// configuration and socket unless the arguments say otherwise.
class PrivateBus
{
public:
    explicit PrivateBus(QStringList arguments = {QStringLiteral("--session")})
    {
        arguments << QStringLiteral("--nofork") << QStringLiteral("--print-address=1");
        m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        // Asked to end, the daemon removes its socket; killed, it would
        // leave it in the folder it was made in.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    QString Address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    QByteArray m_saved;
};

// Runs fn on a thread of its own while this thread's event loop serves the
// bus: the client's calls block, the service answers from the event loop.
template<class Fn>
auto OffThread(Fn fn) -> decltype(fn())
{
    decltype(fn()) result{};
    std::unique_ptr<QThread> thread(QThread::create([&] { result = fn(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    return result;
}

struct Outcome
{
    QString connectError;
    QStringList instances;
    QString runError;
};

// What a later start sees and gets: connect, list, ask the first instance.
Outcome AskFirst(const QString &command)
{
    return OffThread([&] {
        Outcome outcome;
        plat::RemoteCommandClient client(AppId);
        outcome.connectError = client.Connect();
        if (!outcome.connectError.isEmpty())
            return outcome;
        outcome.instances = client.Instances();
        if (!outcome.instances.isEmpty())
            outcome.runError = client.Run(outcome.instances.first(), command);
        return outcome;
    });
}

class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value) : m_name(name), m_saved(qgetenv(name))
    {
        m_wasSet = qEnvironmentVariableIsSet(name);
        qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_saved;
    bool m_wasSet = false;
};

// A service of this process with a "menu" command that counts its runs.
struct MenuService
{
    MenuService(std::function<QString()> answer = [] { return QString(); }) : service(AppId)
    {
        service.AddCommand(QStringLiteral("menu"), [this, answer] {
            ++runs;
            return answer();
        });
    }
    plat::RemoteCommandService service;
    int runs = 0;
};

} // namespace

TEST(RemoteCommand, RunsTheCommandOfTheInstanceOnThisDisplay)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty());
    const EnvironmentVariable display("DISPLAY", ":5");
    MenuService menu;
    ASSERT_TRUE(menu.service.Register());

    const Outcome outcome = AskFirst(QStringLiteral("menu"));
    EXPECT_EQ(outcome.connectError, QString());
    EXPECT_EQ(outcome.instances, QStringList{menu.service.ServiceName()});
    EXPECT_EQ(outcome.runError, QString());
    EXPECT_EQ(menu.runs, 1);
    EXPECT_EQ(menu.service.ServiceName(), AppId + "-" + QString::number(QCoreApplication::applicationPid()));
}

TEST(RemoteCommand, OnlyTheInstancesOnTheCallersDisplayAreFound)
{
    PrivateBus bus;
    const struct
    {
        const char *display;
        const char *wayland;
        bool found;
    } cases[] = {
        {":5", "", true},
        {":5.0", "", true}, // the screen is no part of the display
        {":6", "", false},
        {":5", "wayland-1", false},
    };
    const EnvironmentVariable display("DISPLAY", ":5");
    const EnvironmentVariable wayland("WAYLAND_DISPLAY", "");
    MenuService menu;
    ASSERT_TRUE(menu.service.Register());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.display) + " " + c.wayland);
        const EnvironmentVariable callerDisplay("DISPLAY", c.display);
        const EnvironmentVariable callerWayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(!AskFirst(QStringLiteral("menu")).instances.isEmpty(), c.found);
    }
    EXPECT_EQ(menu.runs, 2);
}

TEST(RemoteCommand, ARefusalOrAnUnknownCommandReachesTheCaller)
{
    PrivateBus bus;
    MenuService menu([] { return QStringLiteral("its message box is open"); });
    ASSERT_TRUE(menu.service.Register());
    EXPECT_EQ(AskFirst(QStringLiteral("menu")).runError, QStringLiteral("its message box is open"));
    EXPECT_EQ(AskFirst(QStringLiteral("exit")).runError, QStringLiteral("no command \"exit\""));
    EXPECT_FALSE(AskFirst(QString(65, QLatin1Char('m'))).runError.isEmpty());
}

TEST(RemoteCommand, WithoutASessionBusNeitherSideHasOne)
{
    const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "");
    QTemporaryDir runtime; // no bus socket in it
    const EnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    MenuService menu;
    EXPECT_FALSE(menu.service.Register());
    EXPECT_FALSE(AskFirst(QStringLiteral("menu")).connectError.isEmpty());
}

TEST(RemoteCommand, TheUsersBusSocketInTheRuntimeFolderIsFound)
{
    QTemporaryDir runtime;
    // Where a user's own bus listens when the environment does not say.
    PrivateBus bus({QStringLiteral("--session"), "--address=unix:path=" + runtime.filePath(QStringLiteral("bus"))});
    ASSERT_FALSE(bus.Address().isEmpty());
    MenuService menu;
    ASSERT_TRUE(menu.service.Register());
    const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "");
    const EnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const Outcome outcome = AskFirst(QStringLiteral("menu"));
    EXPECT_EQ(outcome.connectError, QString());
    EXPECT_EQ(outcome.instances, QStringList{menu.service.ServiceName()});
}

// A bus that lets every user in (a misconfigured one): another user's call
// is refused, and the command does not run.
TEST(RemoteCommand, AnotherUsersCallIsRefused)
{
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root to call as another user";
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").toUtf8());
    file.close();
    PrivateBus bus({"--config-file=" + config});
    ASSERT_FALSE(bus.Address().isEmpty());
    MenuService menu;
    ASSERT_TRUE(menu.service.Register());

    for (const char *call : {"Run string:menu", "Describe"}) {
        SCOPED_TRACE(call);
        QProcess other;
        QStringList arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "dbus-send",
                                 "--bus=" + bus.Address(), "--print-reply", "--dest=" + menu.service.ServiceName(),
                                 "/org/example/RemoteTest"};
        const QStringList method = QString::fromLatin1(call).split(QLatin1Char(' '));
        arguments << AppId + ".RemoteCommands." + method.first() << method.mid(1);
        other.start(QStringLiteral("setpriv"), arguments);
        QEventLoop loop;
        QObject::connect(&other, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_NE(other.exitCode(), 0);
        EXPECT_TRUE(other.readAllStandardError().contains("AccessDenied"));
    }
    EXPECT_EQ(menu.runs, 0);
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
