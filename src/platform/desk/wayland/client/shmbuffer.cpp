#include "shmbuffer.h"

#include "layershell.h"

#include <QScopeGuard>

#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace plat::wl {

namespace {

// A bar or a menu is a few megabytes at the most; a larger surface asked
// for (a compositor's mistaken size) is refused here.
constexpr qint64 MaxBufferBytes = 64 << 20;

const wl_buffer_listener bufferEvents = {[](void *data, wl_buffer *buffer) {
    static_cast<void>(buffer);
    *static_cast<bool *>(data) = false;
}};

} // namespace

std::unique_ptr<ShmBuffer> ShmBuffer::Create(wl_shm *shm, QSize pixels)
{
    const qint64 stride = qint64(pixels.width()) * 4;
    const qint64 bytes = stride * pixels.height();
    if (pixels.isEmpty() || bytes > MaxBufferBytes)
        return nullptr;
    const int fd = memfd_create("bar-buffer", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The compositor maps the file when the pool is made; the buffer keeps the
    // memory once the pool and the file are gone.
    const auto closeFile = qScopeGuard([fd] { close(fd); });
    void *memory = MAP_FAILED;
    if (ftruncate(fd, bytes) == 0)
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    const Owned<wl_shm_pool> pool(wl_shm_create_pool(shm, fd, int(bytes)));
    Owned<wl_buffer> buffer(wl_shm_pool_create_buffer(pool.get(), 0, pixels.width(), pixels.height(), int(stride),
                                                      WL_SHM_FORMAT_XRGB8888));
    return std::unique_ptr<ShmBuffer>(new ShmBuffer(memory, std::size_t(bytes), pixels, std::move(buffer)));
}

ShmBuffer::ShmBuffer(void *memory, std::size_t bytes, QSize pixels, Owned<wl_buffer> buffer)
    : m_memory(memory),
      m_bytes(bytes),
      m_image(static_cast<uchar *>(memory), pixels.width(), pixels.height(), pixels.width() * 4, QImage::Format_RGB32),
      m_buffer(std::move(buffer))
{
    wl_buffer_add_listener(m_buffer.get(), &bufferEvents, &m_busy);
}

ShmBuffer::~ShmBuffer()
{
    m_buffer.reset(); // before the memory it shows goes
    munmap(m_memory, m_bytes);
}

} // namespace plat::wl
