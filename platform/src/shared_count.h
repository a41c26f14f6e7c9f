// A change count kept at the start of a file and shared, through a memory mapping, by every
// process that maps the same file: a process that kept what it read at one count knows it is
// still current while the count stands, without a system call.
#pragma once

#include <cstdint>

namespace rk::platform {

class SharedCount {
public:
    SharedCount() = default;
    ~SharedCount() { unmap(); }
    SharedCount(const SharedCount&) = delete;
    SharedCount& operator=(const SharedCount&) = delete;

    // Maps the count of the file open as `fd` (opened for reading and writing), extending a
    // shorter file with zeros first. False when the file cannot be mapped; the descriptor stays
    // the caller's.
    bool map(int fd);
    void unmap();
    bool mapped() const { return count_ != nullptr; }

    // The count now; mapped() must hold.
    uint64_t load() const;
    // Counts one change and returns the new count; mapped() must hold.
    uint64_t bump();

private:
    uint64_t* count_ = nullptr; // the mapped count
};

} // namespace rk::platform
