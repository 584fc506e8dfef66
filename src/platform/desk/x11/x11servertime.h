#pragma once

#include <QObject>
#include <QTimer>

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

namespace plat::x11 {

// Reads the X server's time of now, which a window manager believes in a
// request for the user (an activation, say): no request returns it, but
// the event of a property change carries it. A window of its own, which
// nobody sees, has a property changed; the event that Qt's connection
// brings back names the time. Calls back once, from the event loop, with
// that time, or with 0 (CurrentTime) when the server names none within a
// second; deletes itself afterwards.
class ServerTime : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    static void Read(std::function<void(uint32_t time)> then);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit ServerTime(std::function<void(uint32_t)> then);
    ~ServerTime() override;
    void answer(uint32_t time);

    std::function<void(uint32_t)> m_then;
    uint32_t m_window = 0;
    QTimer m_giveUp;
};

} // namespace plat::x11
