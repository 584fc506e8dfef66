#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// One canned answer to a GET. Every answer closes its connection afterwards.
struct CannedResponse
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool sendLength = true;        // else the closed connection ends the body
    qsizetype stallAfter = -1;     // >= 0: send this many body bytes, then nothing until stop()
    int chunks = 1;                // the body goes out in this many pieces...
    std::chrono::milliseconds pause{0}; // ...with this pause before each but the first
    bool raw = false;              // the body alone, as the whole answer: no status line, no headers

    static CannedResponse ok(QByteArray body, QByteArray contentType = "application/xml");
    static CannedResponse error(int status);
    static CannedResponse redirect(QByteArray location, int status = 302);
    // The body gzip-compressed, with Content-Encoding: gzip.
    static CannedResponse gzipped(const QByteArray &plain);
    // Announces the whole body but sends only its first sentBytes.
    static CannedResponse stalling(QByteArray body, qsizetype sentBytes);
    static CannedResponse slow(QByteArray body, int chunks, std::chrono::milliseconds pause);
    // These bytes and nothing else, whatever they are (an HTTP/0.9 answer, garbage).
    static CannedResponse rawBytes(QByteArray bytes);
};

// HTTP/1.1 server on 127.0.0.1 at a port the system picks, owned by a fixture
// or, through testing::AddGlobalTestEnvironment, by GoogleTest; it owns its
// listening socket, an accept thread and one thread per connection until stop().
class LoopbackServer : public testing::Environment
{
public:
    LoopbackServer() = default;
    ~LoopbackServer() override;
    Q_DISABLE_COPY_MOVE(LoopbackServer)

    void start(); // throws std::system_error when no socket can be had
    void stop();  // also releases stalled responses; the port is closed afterwards
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port><path>"; path starts with '/'.
    QString url(const QByteArray &path) const;

    // Paths without a route answer 404.
    void setRoute(const QByteArray &path, CannedResponse response);
    // Requests seen for path, query included.
    int hits(const QByteArray &path) const;

    void SetUp() override { start(); }
    void TearDown() override { stop(); }

private:
    void acceptLoop();
    void serve(int fd);
    CannedResponse takeRoute(const QByteArray &path);
    void send(int fd, const CannedResponse &response);
    // Waits until the pause has passed (true) or the server is stopping.
    bool pauseFor(std::chrono::milliseconds pause);
    void waitUntilStopping();

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::thread m_acceptThread;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFds;
    QHash<QByteArray, CannedResponse> m_routes;
    QHash<QByteArray, int> m_hits;
    bool m_stopping = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace testsupport
