// See shared_count.h.
#include "shared_count.h"

#include <atomic>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rk::platform {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the count is shared between processes");

bool SharedCount::map(int fd)
{
    unmap();
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return false;
    // Extending adds zeros; a file already that long keeps its count, so processes that map it
    // at the same time agree.
    if (info.st_size < static_cast<off_t>(sizeof(uint64_t)) && ::ftruncate(fd, sizeof(uint64_t)) != 0)
        return false;
    void* mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return false;
    count_ = static_cast<uint64_t*>(mapped);
    return true;
}

void SharedCount::unmap()
{
    if (count_ != nullptr)
        ::munmap(count_, sizeof(uint64_t));
    count_ = nullptr;
}

uint64_t SharedCount::load() const
{
    return std::atomic_ref<uint64_t>(*count_).load(std::memory_order_acquire);
}

uint64_t SharedCount::bump()
{
    return std::atomic_ref<uint64_t>(*count_).fetch_add(1, std::memory_order_acq_rel) + 1;
}

} // namespace rk::platform
