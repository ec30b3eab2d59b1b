// Positioned reads and writes, flushes and truncation of the store's files,
// each failing as the store's I/O error with its step text. Every step can be
// armed as a fault point (host/fault.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "store/store_error.h"

namespace jeq::store {

Result<void, StoreError> pread_exact(int fd, void* buf, size_t n, uint64_t at, const char* step);
Result<void, StoreError> pwrite_all(int fd, const void* buf, size_t n, uint64_t at, const char* step);
Result<uint64_t, StoreError> file_length(int fd, const char* step);
Result<void, StoreError> sync(int fd, const char* step);
Result<void, StoreError> truncate_to(int fd, uint64_t size, const char* step);

}  // namespace jeq::store
