#include "loopbackserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
[[noreturn]] void throwErrno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

QByteArray gzip(const QByteArray &plain)
{
    z_stream stream{};
    // 16 + 15: a gzip header and trailer around the deflate data instead of zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the largest size the output can reach, so one deflate call with Z_FINISH
    // is enough and no loop is needed.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(plain.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// send() may take only part of the data, so the view is advanced by what was accepted until it is
// empty. False means the connection is gone and the caller should give up on the response.
bool sendAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        // MSG_NOSIGNAL: a client that hung up must not raise SIGPIPE in the test.
        const ssize_t sent = ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.sliced(sent);
    }
    return true;
}

// The path of a request line "GET /path HTTP/1.1"; null when none arrived.
QByteArray readRequestPath(int fd)
{
    QByteArray head;
    char buffer[4096];
    // A request head may arrive in several pieces, so reading goes on until the blank line that
    // ends it. The cap of 64 KiB keeps a client that never sends one from growing the buffer
    // without end.
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        head.append(buffer, got);
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // Anything but three parts gives a null path, which serve() takes as a reason to close without
    // an answer.
    return requestLine.size() == 3 ? requestLine.at(1) : QByteArray();
}

} // namespace

CannedResponse CannedResponse::ok(QByteArray body, QByteArray contentType)
{
    CannedResponse response;
    response.headers = {{"Content-Type", std::move(contentType)}};
    response.body = std::move(body);
    return response;
}

CannedResponse CannedResponse::error(int status)
{
    // The body repeats the reason phrase, so a 404 carries the text "Not Found".
    CannedResponse response = ok(reasonPhrase(status), "text/plain");
    response.status = status;
    return response;
}

CannedResponse CannedResponse::redirect(QByteArray location, int status)
{
    CannedResponse response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

CannedResponse CannedResponse::gzipped(const QByteArray &plain)
{
    CannedResponse response = ok(gzip(plain));
    response.headers.emplaceBack("Content-Encoding", "gzip");
    return response;
}

// With sentBytes at 0 the headers go out and no body byte follows. The connection then stays open
// until stop().
CannedResponse CannedResponse::stalling(QByteArray body, qsizetype sentBytes)
{
    CannedResponse response = ok(std::move(body));
    response.stallAfter = sentBytes;
    return response;
}

CannedResponse CannedResponse::slow(QByteArray body, int chunks, std::chrono::milliseconds pause)
{
    CannedResponse response = ok(std::move(body));
    response.chunks = chunks;
    response.pause = pause;
    return response;
}

// The bytes are the whole reply, status line included if there is to be one, because send() leaves
// out its own head for a raw response.
CannedResponse CannedResponse::rawBytes(QByteArray bytes)
{
    CannedResponse response;
    response.body = std::move(bytes);
    response.raw = true;
    return response;
}

// Destroying a std::thread that has not been joined ends the program, so the threads are stopped
// here even if the test did not do it.
LoopbackServer::~LoopbackServer()
{
    stop();
}

void LoopbackServer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throwErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the system picks a free port
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0
        || ::listen(m_listenFd, 16) < 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        throwErrno("listening on 127.0.0.1");
    // getsockname has replaced the 0 in the address with the port the system chose.
    m_port = ntohs(address.sin_port);
    // Reset before the thread starts, since acceptLoop() returns as soon as it sees the flag set.
    m_stopping = false;
    m_acceptThread = std::thread(&LoopbackServer::acceptLoop, this);
}

void LoopbackServer::stop()
{
    // Makes a second call, or one without a start(), do nothing.
    if (m_listenFd < 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Wakes connection threads blocked in recv() or send().
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_wake.notify_all();
    // On Linux, shutting down a listening socket wakes a blocked accept().
    ::shutdown(m_listenFd, SHUT_RDWR);
    // Joined before the descriptor is closed, so its number cannot be reused while accept4 may
    // still be using it. After this no thread adds to m_connections, which can then be walked
    // without the lock. Holding the lock here would deadlock, as the connection threads need it to
    // finish.
    m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    for (std::thread &connection : m_connections)
        connection.join();
    m_connections.clear();
}

QString LoopbackServer::url(const QByteArray &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromLatin1(path));
}

// Replaces an earlier response for the same path and may be called while the server runs. A reply
// already under way works on its own copy.
void LoopbackServer::setRoute(const QByteArray &path, CannedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_routes.insert(path, std::move(response));
}

int LoopbackServer::hits(const QByteArray &path) const
{
    std::lock_guard lock(m_mutex);
    return m_hits.value(path);
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Saved at once, because taking the lock may change errno.
        const int error = errno;
        std::lock_guard lock(m_mutex);
        // Checked under the same lock that stop() holds while it shuts down the open descriptors.
        // A new connection is thus either in the list in time to be woken or closed here.
        if (m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            if (error == EINTR || error == ECONNABORTED)
                continue;
            return;
        }
        m_openFds.push_back(fd);
        m_connections.emplace_back(&LoopbackServer::serve, this, fd);
    }
}

void LoopbackServer::serve(int fd)
{
    const QByteArray path = readRequestPath(fd);
    if (!path.isNull())
        send(fd, takeRoute(path));
    // Only the request head was sent to us, so nothing unread is left that
    // would turn the close into a reset.
    ::shutdown(fd, SHUT_WR);
    // The descriptor leaves the list and is closed under one lock. Otherwise stop() could shut
    // down a number that the system has already given to something else.
    std::lock_guard lock(m_mutex);
    std::erase(m_openFds, fd);
    ::close(fd);
}

// Counts the request even when no route exists and the answer is a 404. The response is returned
// as a copy, so the lock is not held during a slow send.
CannedResponse LoopbackServer::takeRoute(const QByteArray &path)
{
    std::lock_guard lock(m_mutex);
    ++m_hits[path];
    return m_routes.value(path, CannedResponse::error(404));
}

void LoopbackServer::send(int fd, const CannedResponse &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!response.raw && !sendAll(fd, head))
        return;

    const QByteArray &body = response.body;
    // Zero is a valid stall position, so a negative value is what marks a response without a
    // stall. min() keeps the position within the body.
    if (response.stallAfter >= 0) {
        if (sendAll(fd, QByteArrayView(body).first(std::min(response.stallAfter, body.size()))))
            waitUntilStopping();
        return;
    }
    const qsizetype chunks = std::max(1, response.chunks);
    // Rounds up, so the body fits into the requested number of pieces: 10 bytes in 3 chunks give
    // (10 + 2) / 3 = 4 and are sent as 4, 4 and 2. The lower bound of 1 keeps the step of the loop
    // from being zero.
    const qsizetype piece = std::max<qsizetype>(1, (body.size() + chunks - 1) / chunks);
    for (qsizetype at = 0; at < body.size(); at += piece) {
        // The pause falls between pieces, not before the first. If the server is stopping, the
        // rest of the body is dropped.
        if (at > 0 && !pauseFor(response.pause))
            return;
        if (!sendAll(fd, QByteArrayView(body).sliced(at, std::min(piece, body.size() - at))))
            return;
    }
}

// True when the full pause has passed, false as soon as the server is stopping. The predicate also
// covers wake-ups without a cause and a stop that came before the wait.
bool LoopbackServer::pauseFor(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

// Keeps the connection open and silent, so the client sees neither more data nor an end until
// stop() is called.
void LoopbackServer::waitUntilStopping()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stopping; });
}

} // namespace testsupport
