// fcscheck::rescue - a well-formed sheet from the sound parts of a damaged
// one, in memory.
//
//   fcscheck::Report report = fcscheck::check(bytes);
//   if (report.sheet && !report.ok()) {
//     fcscheck::Rescue r = fcscheck::rescue(bytes, report);
//     // r.bytes: a sheet the filter reads and the checker passes
//     // r.leftOut: "rows 49–64 of C7 left out (column section of C7 at
//     //             byte 9216: block 3's head is not a block head)"
//   }
//
// The rebuilt sheet keeps every cell whose record, block and directory
// entry are sound, and leaves out the cells the report names: those that
// cannot be located, and those in a sector where something was seen that
// a well-formed file cannot hold (better empty than wrong). The header's
// counts are made true, the record size is the one the sections hold, and
// the bytes the layout does not define (the rest of the header, of the
// records and of the block heads) are copied as they stand. Nothing after
// the end of the sheet is kept.
//
// A well-formed file is never rebuilt: with a report that is ok() (or of a
// file that is no sheet) the bytes come back unchanged and `rebuilt` is
// false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fcscheck/check.h"

namespace fcscheck {

struct Rescue {
  std::vector<uint8_t> bytes;
  std::vector<std::string> leftOut;  // one sentence for each fault that loses cells
  bool rebuilt = false;
};

// `report` is check(bytes).
Rescue rescue(std::span<const uint8_t> bytes, const Report& report);

}  // namespace fcscheck
