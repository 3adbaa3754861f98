// What the checker and the rescue cost on inputs made to be costly, at
// 1, 4, 16 and 64 MB: time a MB and peak memory against the file's size,
// each run in a child process of its own so that its peak is its own.
// Growth is linear when the time a MB stays flat as the size grows.
//
//   check_cost [MB...]        (default: 1 4 16 64)
//
// The inputs: a sheet's front, then
//   zeros          a section head followed by zeros to the end (every
//                  sector a run, every block of zeros read);
//   heads          candidate section heads every 64 bytes, each with a
//                  block count its bytes cannot hold;
//   directories    the text directory's framing every 256 bytes behind a
//                  broken section, each a place a directory could begin;
//   random         random bytes behind the front;
//   fill           0x1A from the first block on (a lost tail's padding);
//   sheet          a sheet of values with a random sector every 64 KiB.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <fcsfixture/fixture.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The front of a sheet of a few cells, up to and with its first section's
// head; `fill` makes the rest up to `size` bytes.
Bytes costly(size_t size, const std::function<void(Bytes&, size_t from)>& fill) {
  fcsfixture::Sheet s;
  s.version(7);
  for (int16_t r = 1; r <= 40; ++r) s.number(r, 1, r + 0.5).text(r, 2, "a note");
  const fcsfixture::Image img = s.build();
  Bytes b(img.bytes.begin(), img.bytes.begin() + img.at.sections[0].blocks[0].head);
  const size_t from = b.size();
  b.resize(size, 0);
  fill(b, from);
  return b;
}

struct Input {
  const char* name;
  std::function<void(Bytes&, size_t)> fill;
};

const Input kInputs[] = {
    {"zeros", [](Bytes&, size_t) {}},
    {"heads",
     [](Bytes& b, size_t from) {
       for (size_t i = from; i + 6 <= b.size(); i += 64) {
         b[i] = 0x03, b[i + 1] = 0xFA, b[i + 2] = 2, b[i + 4] = 0x40;  // C2, 64 blocks
       }
     }},
    {"directories",
     [](Bytes& b, size_t from) {
       for (size_t i = from; i + 2 <= b.size(); i += 256) b[i] = 0x05, b[i + 1] = 0xFA;
     }},
    {"random",
     [](Bytes& b, size_t from) {
       uint32_t x = 2463534242u;
       for (size_t i = from; i < b.size(); ++i) {
         x ^= x << 13, x ^= x >> 17, x ^= x << 5;
         b[i] = static_cast<uint8_t>(x >> 24);
       }
     }},
    {"fill", [](Bytes& b, size_t from) { std::fill(b.begin() + long(from), b.end(), 0x1A); }},
};

// A sheet of about `mb` MB (columns of 32,767 numbers), a sector of random
// bytes every 64 KiB: a break in nearly every section.
Bytes damaged_sheet(size_t mb) {
  fcsfixture::Sheet s;
  s.version(7);
  const int16_t columns = static_cast<int16_t>(std::max<size_t>(1, mb * 2));
  for (int16_t c = 1; c <= columns; ++c)
    for (int16_t r = 1; r < 32767; r = static_cast<int16_t>(r + 1)) s.number(r, c, r + c * 0.5);
  fcsfixture::Image img = s.build();
  for (size_t sector = 16; sector * 512 < img.bytes.size(); sector += 128)
    img.randomSector(sector, static_cast<uint32_t>(sector));
  return img.bytes;
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs check and rescue on the input in a child; prints one line.
void measure(const Input& in, size_t mb) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const Bytes b = in.fill ? costly(mb << 20, in.fill) : damaged_sheet(mb);
    mb = std::max<size_t>(1, b.size() >> 20);
    const long before = peak_kib();
    const auto t0 = std::chrono::steady_clock::now();
    const fcscheck::Report report = fcscheck::check(b);
    const auto t1 = std::chrono::steady_clock::now();
    const fcscheck::Rescue rescued = fcscheck::rescue(b, report);
    const auto t2 = std::chrono::steady_clock::now();
    const double check = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double rescue = std::chrono::duration<double, std::milli>(t2 - t1).count();
    const double extra = double(peak_kib() - before) / 1024.0;
    std::printf(
        "%-12s %5zu MB  check %8.1f ms (%6.1f ms/MB)  rescue %8.1f ms  faults %4zu  "
        "peak +%6.1f MB (%.2f x the file)\n",
        in.name, mb, check, check / double(mb), rescue, report.faults.size(), extra,
        extra / double(mb));
    std::fflush(stdout);
    (void)rescued;
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::printf("%-12s %5zu MB  failed (status %d)\n", in.name, mb, status);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 4, 16, 64};
  for (const Input& in : kInputs)
    for (size_t mb : sizes) measure(in, mb);
  for (size_t mb : sizes) measure({"sheet", nullptr}, std::min<size_t>(mb, 7));
}
