// libFuzzer target: the checker and the rescuer on arbitrary bytes.
//
// The input is the file. Besides what the sanitizers see (no read outside
// the bytes), it checks what the report and the rescue promise:
//  - faults come in the order of their offsets, none beyond the file;
//  - a file that passes is never rebuilt, and comes back as it was;
//  - a damaged sheet is rebuilt, the rebuilt sheet passes the checker
//    without a note, and a rescue of it is not rebuilt again.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const fcscheck::Report& r) {
  std::fprintf(stderr, "check_fuzzer: %s: %s\n", what, r.summary().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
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
