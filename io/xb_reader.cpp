#include "io/xb_reader.h"

#include "io/block_calls.h"

namespace fcs::io {

void xb_start(XbReader &r, VwCharFile *file) {
  r.readSize = kReadSequential;
  r.file = file;
  r.bufLeft = 0;
  r.bufFill = 0;
  r.bufPos = 0;
  r.atEnd = false;
}

// Reached with bufLeft already negative. The new fill starts right behind
// the old one (after a far seek bufFill is 0 and bufPos holds the target).
int xbfilbuf(XbReader &r) {
  if (r.atEnd) return kEndOfData;
  r.bufPos =
      static_cast<int32_t>(static_cast<uint32_t>(r.bufPos) + static_cast<uint32_t>(r.bufFill));
  return xb_refill(r, r.file->blockFile);
}

void xbskip_n_slow(XbReader &r, int32_t count) {
  while (count > 0) {
    if (r.bufLeft > 0) {
      int64_t take = r.bufLeft < count ? r.bufLeft : count;
      r.bufLeft -= take;
      r.bufNext += take;
      count -= static_cast<int32_t>(take);
    } else {
      xbskip(r);
      --count;
    }
  }
}

int32_t xbseek_far(XbReader &r, int32_t offset) {
  r.bufFill = 0;
  r.bufLeft = 0;
  r.bufPos = offset;
  return block_seek(r.file->blockFile, offset, 0) == 0 ? 0 : -1;
}

int16_t get_int_slow(XbReader &r) {
  int low = xbgetc(r) & 0xFF;
  int high = xbgetc(r);  // -1 stays -1
  return static_cast<int16_t>(
      static_cast<uint16_t>((static_cast<unsigned>(high) << 8) | static_cast<unsigned>(low)));
}

int get_8_byte_double_slow(uint8_t dest[8], XbReader &r) {
  for (int i = 0; i < 8; ++i) dest[i] = static_cast<uint8_t>(xbgetc(r));
  return double_class(dest);
}

}  // namespace fcs::io
