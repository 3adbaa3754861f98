// A VwBlockFile over bytes in memory that logs every operation the filter
// asks of it, for tests that check exact read sizes and seeks.
#pragma once

#include <fcsfilter.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace fcs::testing {

// The VwBlockFile slots come first, so the filter's file object pointer is
// the MemoryFile's own address.
struct MemoryFile {
  explicit MemoryFile(std::vector<uint8_t> data) : bytes(std::move(data)) {}
  MemoryFile(const MemoryFile &) = delete;

  VwBlockFile *vw() { return &ops; }

  VwBlockFile ops{&close_op, &read_op, nullptr, &seek_op, &tell_op, nullptr, nullptr};
  std::vector<uint8_t> bytes;
  // "read 512 -> 300", "seek 0 512", "tell -> 7", one entry per call.
  std::vector<std::string> log;
  int failReadAt = 0;  // the Nth read fails (1-based; 0 never)
  uint32_t countOnFailure = 0;

  static MemoryFile &self(VwBlockFile *f) { return *reinterpret_cast<MemoryFile *>(f); }
  static int32_t close_op(VwBlockFile *) { return 0; }
  static int32_t read_op(VwBlockFile *f, void *dest, uint16_t count, uint32_t *got) {
    MemoryFile &m = self(f);
    if (++m.reads == m.failReadAt) {
      *got = m.countOnFailure;
      m.log.push_back("read " + std::to_string(count) + " fails");
      return 1;
    }
    size_t n = m.pos >= m.bytes.size() ? 0 : std::min<size_t>(count, m.bytes.size() - m.pos);
    if (n > 0) std::memcpy(dest, m.bytes.data() + m.pos, n);
    m.pos += n;
    *got = static_cast<uint32_t>(n);
    m.log.push_back("read " + std::to_string(count) + " -> " + std::to_string(n));
    return 0;
  }
  static int32_t seek_op(VwBlockFile *f, uint16_t whence, int32_t offset) {
    MemoryFile &m = self(f);
    m.log.push_back("seek " + std::to_string(whence) + " " + std::to_string(offset));
    int64_t base = whence == 2 ? static_cast<int64_t>(m.bytes.size()) : 0;
    if (base + offset < 0) return 1;
    m.pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static int32_t tell_op(VwBlockFile *f, uint32_t *pos) {
    MemoryFile &m = self(f);
    *pos = static_cast<uint32_t>(m.pos);
    m.log.push_back("tell -> " + std::to_string(m.pos));
    return 0;
  }
  size_t pos = 0;
  int reads = 0;
};

}  // namespace fcs::testing
