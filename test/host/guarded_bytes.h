#pragma once

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "host_files.h"

namespace Host {

// `bytes` copied to end `gap` bytes in front of an unreadable page, so that a read past their
// last byte faults.
class Guarded_bytes
{
public:
  Guarded_bytes(Bytes const &bytes, size_t gap)
  {
    size_t const page = 4096;
    _size = (bytes.size() + gap + page - 1) / page * page + page;
    _map = static_cast<uint8_t *>(
        mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(_map, MAP_FAILED);
    EXPECT_EQ(mprotect(_map + _size - page, page, PROT_NONE), 0);
    _data = _map + _size - page - gap - bytes.size();
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!bytes.empty())
      memcpy(_data, bytes.data(), bytes.size());
  }
  ~Guarded_bytes() { munmap(_map, _size); }
  Guarded_bytes(Guarded_bytes const &) = delete;
  Guarded_bytes &operator=(Guarded_bytes const &) = delete;

  uint8_t const *data() const { return _data; }

private:
  uint8_t *_map, *_data;
  size_t _size;
};

} // namespace Host
