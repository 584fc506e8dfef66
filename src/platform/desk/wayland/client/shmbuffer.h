#pragma once

#include "waylandowned.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace plat::wl {

// One buffer of pixels shared with the compositor: a QImage over memory of
// its own (an anonymous file), in the compositor's 32-bit XRGB layout, which
// is Qt's RGB32. Busy from its attach until the compositor releases it.
class ShmBuffer
{
public:
    // Null when the memory cannot be had.
    static std::unique_ptr<ShmBuffer> Create(wl_shm *shm, QSize pixels);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer &) = delete;
    ShmBuffer &operator=(const ShmBuffer &) = delete;

    QImage &Image() { return m_image; }
    QSize Pixels() const { return m_image.size(); }
    wl_buffer *Native() const { return m_buffer.get(); }
    bool Busy() const { return m_busy; }
    void SetBusy() { m_busy = true; }

private:
    ShmBuffer(void *memory, std::size_t bytes, QSize pixels, Owned<wl_buffer> buffer);

    void *m_memory;
    std::size_t m_bytes;
    QImage m_image;
    Owned<wl_buffer> m_buffer;
    bool m_busy = false;
};

} // namespace plat::wl
