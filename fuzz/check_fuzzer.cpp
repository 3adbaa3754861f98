// libFuzzer target: the checker and the rescuer on arbitrary bytes.
//
// The input is the file. Besides what the sanitizers see (no read outside
// the bytes), it checks what the report and the rescue promise:
//  - faults come in the order of their offsets, none beyond the file;
//  - a file that passes is never rebuilt, and comes back as it was;
//  - a damaged sheet is rebuilt, the rebuilt sheet passes the checker
//    without a note, and a rescue of it is not rebuilt again;
//  - the runs of one byte the checker finds, eight bytes at a time at
//    128-byte boundaries, are those a plain look at every byte finds.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "sheet/check/src/evidence.h"

namespace {

[[noreturn]] void fail(const char* what, const fcscheck::Report& r) {
  std::fprintf(stderr, "check_fuzzer: %s: %s\n", what, r.summary().c_str());
  std::abort();
}

// The runs of one byte, as defined: every maximal run looked at byte by
// byte; of a run of zeros its whole sectors (the file's last sector when
// the run reaches the end and holds 32 bytes of it), of a run of another
// byte what lies from a 128-byte boundary on, 512 bytes at least or 128
// at the end of the file.
std::vector<fcscheck::detail::Run> runs_of(const fcscheck::detail::Bytes& b) {
  std::vector<fcscheck::detail::Run> runs;
  auto add = [&](uint32_t begin, uint32_t end, uint8_t byte) {
    if (!runs.empty() && runs.back().end == begin && runs.back().byte == byte)
      runs.back().end = end;
    else
      runs.push_back({begin, end, byte});
  };
  for (uint32_t i = 0, j; i < b.size; i = j) {
    for (j = i + 1; j < b.size && b.data[j] == b.data[i];) ++j;
    if (b.data[i] == 0) {
      for (uint32_t s = (i + 511) / 512 * 512; s < j; s += 512) {
        const uint32_t e = std::min(s + 512, b.size);
        if (e <= j && (e - s == 512 || (e == b.size && e - s >= 32))) add(s, e, 0);
      }
    } else if (const uint32_t start = (i + 127) / 128 * 128;
               start < j && (j - start >= 512 || (j == b.size && j - start >= 128))) {
      add(start, j, b.data[i]);
    }
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  {
    const fcscheck::detail::Bytes b{data, static_cast<uint32_t>(size)};
    const std::vector<fcscheck::detail::Run> want = runs_of(b);
    const fcscheck::detail::Hints hints(b);
    const std::vector<fcscheck::detail::Run>& got = hints.runs();
    if (!std::equal(want.begin(), want.end(), got.begin(), got.end(),
                    [](const auto& x, const auto& y) {
                      return x.begin == y.begin && x.end == y.end && x.byte == y.byte;
                    })) {
      std::fprintf(stderr, "check_fuzzer: %zu runs of one byte found, %zu there\n", got.size(),
                   want.size());
      std::abort();
    }
  }
  const fcscheck::Report report = fcscheck::check(bytes);
  for (size_t i = 0; i < report.faults.size(); ++i) {
    if (report.faults[i].offset > size) fail("a fault beyond the file", report);
    if (i > 0 && report.faults[i].offset < report.faults[i - 1].offset)
      fail("faults out of order", report);
  }
  const fcscheck::Rescue rescued = fcscheck::rescue(bytes, report);
  if (!report.sheet || report.ok()) {
    if (rescued.rebuilt || rescued.bytes != std::vector<uint8_t>(data, data + size))
      fail("rebuilt a file that needs no rescue", report);
    return 0;
  }
  if (!rescued.rebuilt) fail("a damaged sheet not rebuilt", report);
  const fcscheck::Report again = fcscheck::check(rescued.bytes);
  if (!again.ok() || !again.notes.empty()) fail("the rescue does not pass", again);
  if (fcscheck::rescue(rescued.bytes, again).rebuilt) fail("a rescue rebuilt again", again);
  return 0;
}
