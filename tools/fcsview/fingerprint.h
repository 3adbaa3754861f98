// The fixity of a file: its size and SHA-256, as an archive's manifest
// keeps them (sha256sum prints the same digest).
#pragma once

#include "scan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fcsview {

struct Fingerprint {
  uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// The SHA-256 of `bytes`, in hex.
std::string sha256_hex(std::span<const uint8_t> bytes);

// The size and SHA-256 of the `length` bytes at `offset` (up to the end,
// at most), read in blocks. A read that fails throws as `read` does.
Fingerprint fingerprint(const ReadAt& read, uint64_t offset = 0, uint64_t length = UINT64_MAX);

// Of the regular file at `path`, or of the file below the directory
// descriptor `dir` (AT_FDCWD: the working directory), links in its last
// step not followed when `noFollow`. Nothing for what is no regular
// file (a fifo, a device: reading it would take its bytes or wait) or
// cannot be opened or read.
std::optional<Fingerprint> fingerprint_file(int dir, const std::string& path,
                                            bool noFollow = false);

}  // namespace fcsview
