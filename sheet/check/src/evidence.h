// Hints: what bytes say of themselves beyond what the reader reads. They
// never make a file damaged; where proof has marked a stretch, they choose
// among the readings the structure allows and place the stretch's edges.
//
// One table of weights scores a record or a block read at a place: how
// much its bytes speak for being what the reading takes them for. A block
// read in step holds values of the sizes sheets hold; one read out of step
// takes other bytes for flags and values, and reads values no sheet holds.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace fcscheck::detail {

struct Weights {
  // A record flagged 0x10: its value.
  static constexpr int kPlainValue = 2;  // ±0, or a finite double of 2^-64 to 2^64 in size
  static constexpr int kOddValue = -4;   // a finite double below 2^-256 or above 2^256 (not 0)
  static constexpr int kNotFinite = -1;  // an infinity, or a NaN that marks no text
  static constexpr int kMarkedText = 1;  // flags 0x90 and the NaN that sends the lookup on
  // An extension item longer than a sheet's items run.
  static constexpr int kHugeItem = -6;
  static constexpr uint32_t kHugeItemSize = 4096;
  // A section head in the run of ascending columns: each counts one, a
  // sound section's more (its blocks walk to the next part), and a head
  // where the sound section before it ends more again (the reader's walk
  // lands on it), so another sheet's section behind a break does not take
  // the column of a broken one whose head stands in the walk.
  static constexpr int kHead = 1;
  static constexpr int kSoundHead = 2;
  static constexpr int kChainedHead = 2;
  // Readings whose scores differ by less than this are taken as equal.
  static constexpr int kMargin = 2;
  static constexpr int kChainMargin = 8;
};

// The record of `recordSize` bytes at `rec` (all in the file).
int record_score(const Bytes& b, uint64_t rec, int recordSize);

// A block read as `r` (bytes past the end of the file count as nothing).
int block_score(const Bytes& b, const BlockRead& r, int recordSize);

// Runs of one repeated byte, as imagers fill what they cannot read and DOS
// pads what it lost: whole 512-byte sectors of zeros (the file's last
// sector counts when what the file holds of it, 32 bytes at least, is
// zeros), and runs of one other byte from a 128-byte boundary on, 512
// bytes long at least (or to the end of the file).
struct Run {
  uint32_t begin = 0, end = 0;
  uint8_t byte = 0;
};

class Hints {
 public:
  Hints() = default;
  explicit Hints(const Bytes& b);
  // The run that [off, off + len) touches, if any.
  const Run* run_at(uint64_t off, uint64_t len) const;
  const std::vector<Run>& runs() const { return runs_; }

 private:
  std::vector<Run> runs_;  // ascending, disjoint
};

}  // namespace fcscheck::detail
