// libFuzzer target: what the checker and the rescuer cost on large files.
//
// Inputs of a few KB cannot show a search that grows faster than the file,
// so this target grows each input into a file of up to 8 MB and fails when
// checking and rescuing it take longer than a bound that grows with the
// size, as a crash fails the other targets. The input:
//
//   bytes 0-1   the file's size in 64 KiB units, less one (mod 128)
//   bytes 2-3   how many of the remaining bytes are the file's front
//   the rest    the front, then a tile repeated up to the size (zeros when
//               the tile is empty)
//
// A sheet's front up to a section head, then zeros, candidate heads or
// fill bytes tiled over megabytes, is what made the checker slow before.
// The bound (0.5 s and 4 s a MB) is several times what the instrumented
// build needs for a linear pass (about 0.65 s a MB, most of it the
// fuzzer's tracing of comparisons), so only growth faster than the file
// trips it, not a busy machine.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t units = 1 + (static_cast<size_t>(data[0] | data[1] << 8) % 128);
  const size_t fileSize = units * 65536;
  const std::span<const uint8_t> rest(data + 4, size - 4);
  const size_t front = std::min<size_t>(static_cast<size_t>(data[2] | data[3] << 8), rest.size());
  const std::span<const uint8_t> tile = rest.subspan(front);

  std::vector<uint8_t> file(fileSize, 0);
  std::copy(rest.begin(), rest.begin() + static_cast<long>(front), file.begin());
  if (!tile.empty())
    for (size_t at = front; at < fileSize; ++at) file[at] = tile[(at - front) % tile.size()];

  const auto start = std::chrono::steady_clock::now();
  const fcscheck::Report report = fcscheck::check(file);
  const fcscheck::Rescue rescued = fcscheck::rescue(file, report);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mb = static_cast<double>(fileSize) / (1 << 20);
  if (seconds > 0.5 + 4.0 * mb) {
    std::fprintf(stderr, "check_cost_fuzzer: %.2f s to check and rescue %.1f MB (%s)\n", seconds,
                 mb, report.summary().c_str());
    std::abort();
  }
  (void)rescued;
  return 0;
}
