// The stream's buffered reader: a 512-byte cache over the host's file object,
// filled by explicit seeks and reads of a caller-chosen size (`readSize`).
//
// It offers a byte fetch, a byte skip, an absolute or relative seek, the
// logical position and the two little-endian value readers of the format.
// The state is a record of its own so that the per-stream block can embed
// it; nothing here knows the block.
#pragma once

#include <fcsfilter.h>

#include <cstdint>
#include <cstring>

namespace fcs::io {

constexpr int kXbBufSize = 512;
constexpr int kEndOfData = -1;

// Refill sizes the callers choose from, by access pattern.
constexpr uint16_t kReadSequential = 512;  // header and body passes
constexpr uint16_t kReadScan = 64;         // label and text scans, cell decoding
constexpr uint16_t kReadRecord = 16;       // one cell record
constexpr uint16_t kReadLength = 4;        // one label length

struct XbReader {
  // Filled bytes not yet handed out, from bufNext to the end of the fill.
  // Negative only after fetches that found no data, and then counts them.
  // Held in 64 bits so that the count never wraps, however long a run of
  // end-of-data fetches is.
  int64_t bufLeft;
  int32_t bufFill;  // bytes the last refill delivered; 0 after a far seek
  int32_t bufPos;   // file offset of buf[0]; compared as signed
  uint16_t readSize;
  // The host answered a read at bufPos with success and no bytes: the end of
  // the file. Further fetches before the next seek find nothing there either,
  // so they count as end of data without asking the host again; a failed
  // read, by contrast, is retried at every fetch.
  bool atEnd;
  uint8_t buf[kXbBufSize];
  uint8_t *bufNext;
  VwCharFile *file;  // the stream's wrapper; only its blockFile is used
};

// Put the reader in its start state on `file`: empty, position 0, read size 512.
void xb_start(XbReader &r, VwCharFile *file);

// Refill from bufPos + bufFill; the first byte of the new fill, or -1.
int xbfilbuf(XbReader &r);

// The next byte 0..255, or -1 when no byte could be read.
inline int xbgetc(XbReader &r) {
  if (--r.bufLeft >= 0) return *r.bufNext++;
  return xbfilbuf(r);
}

// A fetch whose byte is dropped.
inline void xbskip(XbReader &r) { (void)xbgetc(r); }

// `count` fetches whose bytes are dropped; none when count <= 0. Within the
// fill they only move the position.
void xbskip_n_slow(XbReader &r, int32_t count);
inline void xbskip_n(XbReader &r, int32_t count) {
  if (count > 0 && count <= r.bufLeft) {
    r.bufLeft -= count;
    r.bufNext += count;
    return;
  }
  xbskip_n_slow(r, count);
}

constexpr uint16_t kSeekSet = 0;
constexpr uint16_t kSeekRelative = 1;

// The logical position: the offset of the byte the next fetch hands out,
// raised by one for each fetch that found no data.
inline uint32_t xbtell(const XbReader &r) {
  return static_cast<uint32_t>(static_cast<int64_t>(r.bufPos) + r.bufFill - r.bufLeft);
}

// The part of xbseek outside the fill: the buffer is emptied and the host
// file seeked to `offset`.
int32_t xbseek_far(XbReader &r, int32_t offset);

// Seek to `offset` (whence kSeekRelative: from the logical position; any
// other value: from the start). Inside the fill no host call is made;
// elsewhere the buffer is emptied and the host file seeked. 0, or -1 when
// the host seek failed.
inline int32_t xbseek(XbReader &r, int32_t offset, uint16_t whence) {
  if (whence == kSeekRelative) {
    offset = static_cast<int32_t>(static_cast<uint32_t>(offset) + xbtell(r));
  }
  r.atEnd = false;
  if (offset >= r.bufPos &&
      static_cast<int64_t>(offset) < static_cast<int64_t>(r.bufPos) + r.bufFill) {
    r.bufLeft = static_cast<int64_t>(r.bufPos) + r.bufFill - offset;
    r.bufNext = r.buf + (offset - r.bufPos);
    return 0;
  }
  return xbseek_far(r, offset);
}

// Two bytes as a signed little-endian 16-bit value; an end-of-data byte
// counts as 0xFF in either place. From the fill when it holds both.
int16_t get_int_slow(XbReader &r);
inline int16_t get_int(XbReader &r) {
  if (r.bufLeft >= 2) {
    const uint8_t *b = r.bufNext;
    r.bufNext += 2;
    r.bufLeft -= 2;
    return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  }
  return get_int_slow(r);
}

// 2 when the eight bytes of a double hold an infinity or a NaN, else 0.
inline int double_class(const uint8_t value[8]) {
  int exponent = ((value[7] & 0x7F) << 4) + (value[6] >> 4);
  return exponent == 2047 ? 2 : 0;
}

// Eight bytes copied as stored into dest (end of data as 0xFF); 2 when the
// value is an infinity or a NaN, else 0. From the fill when it holds them.
int get_8_byte_double_slow(uint8_t dest[8], XbReader &r);
inline int get_8_byte_double(uint8_t dest[8], XbReader &r) {
  if (r.bufLeft >= 8) {
    std::memcpy(dest, r.bufNext, 8);
    r.bufNext += 8;
    r.bufLeft -= 8;
    return double_class(dest);
  }
  return get_8_byte_double_slow(dest, r);
}

}  // namespace fcs::io
