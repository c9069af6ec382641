#pragma once

#include <sys/statvfs.h>

#include <cstdint>

#include "engine/io/SysCalls.h"

namespace tolvane::testing {

// While it lives, every file system says it has `bytes` free (in whole 4 KiB blocks), through the system-call
// table's fstatvfs; the entry it found is put back at the end. One at a time.
class FakeFreeSpace {
public:
    explicit FakeFreeSpace(std::int64_t bytes) : m_saved(engine::sysCalls().fstatvfs) {
        s_bytes = bytes;
        engine::sysCalls().fstatvfs = [](int /*fd*/, struct statvfs* st) {
            *st = {};
            st->f_frsize = 4096;
            st->f_bsize = 4096;
            st->f_bavail = static_cast<fsblkcnt_t>(s_bytes / 4096);
            st->f_bfree = st->f_bavail;
            return 0;
        };
    }
    FakeFreeSpace(const FakeFreeSpace&) = delete;
    FakeFreeSpace& operator=(const FakeFreeSpace&) = delete;
    FakeFreeSpace(FakeFreeSpace&&) = delete;
    FakeFreeSpace& operator=(FakeFreeSpace&&) = delete;
    ~FakeFreeSpace() { engine::sysCalls().fstatvfs = m_saved; }

private:
    static inline std::int64_t s_bytes = 0;
    decltype(engine::SysCalls::fstatvfs) m_saved;
};

}  // namespace tolvane::testing
