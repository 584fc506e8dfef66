#pragma once

#include <cstdlib>
#include <memory>

namespace plat::x11 {

// Owns a reply (or error) that xcb handed over: xcb allocates each with
// malloc, and the caller frees it.
struct ReplyDeleter
{
    void operator()(void *reply) const { std::free(reply); }
};
template<class T>
using Reply = std::unique_ptr<T, ReplyDeleter>;

} // namespace plat::x11
