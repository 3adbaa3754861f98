// The host file object's read and seek as the adapters VwBlockRead and
// VwBlockSeek make them, for the buffered reader to call without going
// through the exported names.
#pragma once

#include <fcsfilter.h>

#include <cstdint>

namespace fcs::io {

inline int32_t block_read(VwBlockFile *f, void *dest, uint16_t count, uint16_t *got) {
  uint32_t delivered = 0;  // stays 0 when a failing host reports no count
  int32_t answer = f->read(f, dest, count, &delivered);
  *got = static_cast<uint16_t>(delivered);
  return answer == 0 ? 0 : -1;
}

// The adapter takes offset before whence; the host's seek takes them the
// other way round.
inline int32_t block_seek(VwBlockFile *f, int32_t offset, uint16_t whence) {
  return f->seek(f, whence, offset) == 0 ? 0 : -1;
}

}  // namespace fcs::io
