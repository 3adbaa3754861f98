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

#include "io/block_calls.h"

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

// Reads one fill at the host file's position into the buffer: readSize
// bytes at most, a failed read counting as 0 and a read of 0 marking the
// end. `placed` is whether the seek before it succeeded: after a failed
// seek the host file stands wherever it was left, so whatever the read
// delivers counts as a failed read (the read is still made, so that the
// host sees the same calls). Returns the fill.
inline uint16_t xb_read_fill(XbReader &r, VwBlockFile *host, bool placed) {
  const uint16_t want = r.readSize <= kXbBufSize ? r.readSize : kXbBufSize;
  uint16_t got = 0;
  if (block_read(host, r.buf, want, &got) != 0 || !placed) {
    got = 0;
  } else if (got == 0) {
    r.atEnd = true;
  }
  if (got > want) got = want;  // a host that reports more than asked is not believed
  r.bufFill = got;
  return got;
}

// The refill at bufPos through `host`, the wrapper's file: seek, then read;
// the first byte of the new fill, or -1. The host file is always positioned
// first, so the host may swap the wrapper between calls. A failed read, or
// a read behind a failed seek, counts as a read of 0 bytes; the negative
// bufLeft is kept so that the logical position goes on rising.
inline int xb_refill(XbReader &r, VwBlockFile *host) {
  const bool placed = block_seek(host, r.bufPos, 0) == 0;
  xb_read_fill(r, host, placed);
  if (r.bufFill == 0) return kEndOfData;
  r.bufLeft = r.bufFill - 1;
  r.bufNext = r.buf + 1;
  return r.buf[0];
}

// xbseek(r, offset, kSeekSet) followed by xbgetc(r) where the offset lies
// outside the fill: the far seek leaves an empty fill at `offset` (bufLeft
// 0, not at the end); the fetch then finds bufLeft -1 and refills right
// there. So the host file is seeked there, then seeked again and read, as
// the two calls would do it.
inline int xbseek_far_getc(XbReader &r, int32_t offset) {
  // The state is written once, after the host's calls (which cannot see
  // it): the same end state as the far seek, the fetch and the refill.
  VwBlockFile *host = r.file->blockFile;
  r.bufPos = offset;
  (void)block_seek(host, offset, 0);
  const bool placed = block_seek(host, offset, 0) == 0;
  const uint16_t got = xb_read_fill(r, host, placed);
  if (got == 0) {
    r.bufLeft = -1;
    return kEndOfData;
  }
  r.bufLeft = got - 1;
  r.bufNext = r.buf + 1;
  return r.buf[0];
}

// A seek from the start and one fetch: the same host calls as xbseek(r,
// offset, kSeekSet) and xbgetc(r), in one step.
inline int xbseek_getc(XbReader &r, int32_t offset) {
  r.atEnd = false;
  if (offset >= r.bufPos &&
      static_cast<int64_t>(offset) < static_cast<int64_t>(r.bufPos) + r.bufFill) {
    // bufLeft is at least 1 here, so the fetch comes from the fill.
    r.bufLeft = static_cast<int64_t>(r.bufPos) + r.bufFill - offset - 1;
    r.bufNext = r.buf + (offset - r.bufPos) + 1;
    return r.bufNext[-1];
  }
  return xbseek_far_getc(r, offset);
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
