// The damage study: intact sheets of realistic shapes (sheets.cpp), as the
// fixture builder writes them and with leftovers in every unread byte,
// each damage model applied at many positions, and every result compared
// cell by cell with what the intact sheet shows.
//
//   filter  the unchanged filter through the reference host on the damaged
//           bytes; silent when the file is taken and the host notes no
//           damage (what fcsview reports as exit 0 without a warning)
//   now     the default: the checker first; a file it passes goes to the
//           filter as it is, a damaged one is rescued and the rescue goes
//           to the filter; silent when the checker passes it and the host
//           notes nothing
//   before  the same figures of the checker and rescue at 4c1c5a5, before
//           they became a model, as recorded in baseline-4c1c5a5.tsv
//
// A cell is intact when the bytes its content is read from are unchanged
// in the damaged file; recovered when it comes out with the intact
// sheet's type and value; wrong when a cell comes out with a value that
// differs from the intact sheet's (empty is not wrong). "Worse" counts the
// files whose default output shows more wrong cells than the filter alone.
// For sheets with leftovers and no damage, every cell is intact: a cell
// lost there is lost by a checker that took a readable file for damaged.
//
//   damage_study [--quick] [--threads N] [--record FILE]
//                [--show MODEL | --silent MODEL | --worse | --bad-rescues]
//
// Every position of every model is tried (a few minutes on six threads);
// --quick samples them evenly, at most a few hundred per sheet and model.
// --show lists the files of a model (counted from 0) where the default
// loses intact cells or shows wrong ones, --silent those the checker
// passes with cells changed, --worse those the default shows more wrong
// cells of than the filter does without it, --bad-rescues the rescues that
// fail the checker or show host damage. --record writes this run's
// figures in the form of the baseline file. With FCS_STUDY_DUMP=DIR, the
// files --show lists are written there, NAME@POS.intact and .damaged.
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linked_filter.h"
#include "sheet_cells.h"
#include "sheets.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Grid = std::map<std::pair<int32_t, int32_t>, std::string>;

// Counts for one damage model. Every worker fills a Tally of its own for a job and main adds it to
// the model's total. The percentages divide by files or, for recovered cells, by intact.
struct Tally {
  uint64_t files = 0;
  // A file is nowSilent only if it is todaySilent too, because both need the filter to read the
  // damaged bytes without a note. nowSeen counts what the checker objects to, including bytes it
  // does not take for a sheet.
  uint64_t todaySilent = 0, nowSeen = 0, nowSilent = 0;
  uint64_t nowSilentChanged = 0;  // of the silent, files that show a cell otherwise
  uint64_t intact = 0, todayRecovered = 0, nowRecovered = 0;
  uint64_t todayWrong = 0, todayWrongIntact = 0, nowWrong = 0, nowWrongIntact = 0;
  // Apart from rescued itself these count outcomes of a rescue; moreWrong can grow only there,
  // since a file the checker passes keeps today's figures.
  uint64_t rescued = 0, rescuedFailCheck = 0, rescuedHostDamage = 0, moreWrong = 0;
  std::map<std::string, uint64_t> silentWhere;  // part of the layout hit, for files still silent

  // Sums field by field, so a counter added to the struct has to be added here as well or it stays
  // zero in the table.
  void add(const Tally& o) {
    files += o.files;
    todaySilent += o.todaySilent;
    nowSeen += o.nowSeen;
    nowSilent += o.nowSilent;
    nowSilentChanged += o.nowSilentChanged;
    intact += o.intact;
    todayRecovered += o.todayRecovered;
    nowRecovered += o.nowRecovered;
    todayWrong += o.todayWrong;
    todayWrongIntact += o.todayWrongIntact;
    nowWrong += o.nowWrong;
    nowWrongIntact += o.nowWrongIntact;
    rescued += o.rescued;
    rescuedFailCheck += o.rescuedFailCheck;
    rescuedHostDamage += o.rescuedHostDamage;
    moreWrong += o.moreWrong;
    for (const auto& [k, v] : o.silentWhere) silentWhere[k] += v;
  }
};

// One intact sheet, with what the filter shows of it and where each of
// those cells' bytes lie.
struct Sheet {
  std::string name;
  fcsfixture::File file;
  fcsfixture::Image image;
  Grid cells;
  std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<fcsfixture::Image::Span>>> spans;
  // Size of the grid the shown cells span, label row and label column included; it scales the
  // limit given to the reads of damaged files.
  uint64_t gridCells = 0;
};

// What a damaged file hits, for the list of what stays invisible.
std::string part_at(const fcsfixture::Image& img, size_t off) {
  // The tests below go through the layout from front to back, so each one relies on the earlier
  // ones having ruled out lower offsets.
  const auto& at = img.at;
  if (off < 512) {
    if ((off >= 8 && off < 12) || (off >= 22 && off < 31) || (off >= 292 && off < 297))
      return "a header field the reader uses";
    return "header bytes the reader does not use";
  }
  if (off >= at.end) return "after the end";
  if (off < at.columnLabelsFraming) {
    // Column records are ten bytes from 514 on, with the label length in bytes 2 and 3: offset 526
    // gives 12 % 10 = 2, a label length. Offsets 512 and 513 wrap below zero and, with a 64-bit
    // size_t, leave 4 and 5, so they count as other bytes.
    size_t in = (off - 514) % 10;
    return in == 2 || in == 3 ? "a column record's label length" : "a column record's other bytes";
  }
  if (off < at.rowRecordsFraming) return "the column label texts";
  if (off < at.rowLabelsFraming) {
    size_t in = (off - at.rowRecords) % 6;
    return in == 2 || in == 3 ? "a row record's label length" : "a row record's other bytes";
  }
  if (off < at.rowLabels || (at.sections.empty() ? false : off < at.sections.front().framing))
    return "the row label texts";
  for (const auto& s : at.sections) {
    // Whatever lies before this section's head + 4 and was not claimed by a block of an earlier
    // section is put down to this section.
    if (off < s.head + 4) return "a column section's framing or head";
    for (const auto& b : s.blocks) {
      if (off < b.head || off >= b.end) continue;
      if (off < b.firstRecord) return "a block head";
      size_t rel = off - b.firstRecord;
      // A block has room for 16 records of recordSize bytes, with the value in the last eight of
      // each. With 14-byte records the first 224 bytes are records, bytes 6 to 13 of each are the
      // value, and the rest up to the block's end is extension items.
      if (rel < 16u * uint32_t(at.recordSize)) {
        size_t in = rel % uint32_t(at.recordSize);
        if (in == 0) return "a cell record's flags";
        if (in >= uint32_t(at.recordSize) - 8) return "a value's eight bytes";
        return "a cell record's other bytes";
      }
      return "extension items";
    }
  }
  if (at.textDirectoryFraming != fcsfixture::kNoOffset && off < at.textPoolFraming)
    return "the text directory";
  if (at.textPool != fcsfixture::kNoOffset) return "the text pool";
  return "elsewhere";
}

// A sector's part: what most of its bytes are.
std::string sector_part(const fcsfixture::Image& img, size_t sector) {
  // Looks at every fourth byte, 128 in a full sector, which is enough to find the largest part.
  // The last sector may be short, hence the limit at the file's end.
  std::map<std::string, int> n;
  for (size_t i = sector * 512; i < std::min(img.bytes.size(), sector * 512 + 512); i += 4)
    ++n[part_at(img, i)];
  std::string best;
  int most = -1;
  // Only a strictly larger count replaces the best, so on a tie the name that sorts first wins and
  // the result does not vary between runs.
  for (const auto& [k, v] : n)
    if (v > most) {
      most = v;
      best = k;
    }
  return "sector mostly in " + best;
}

// One damaged file. The part hit is looked up in the intact sheet's layout, as the damaged bytes
// may no longer have one that can be followed.
struct Damage {
  Bytes bytes;
  std::string where;  // part of the layout hit
};

struct Model {
  std::string name;
  // The positions to damage, and the damaged file at one of them.
  std::function<std::vector<size_t>(const Sheet&)> positions;
  std::function<Damage(const Sheet&, const Sheet& other, size_t pos)> make;
  size_t sampleCap;
  bool allIntact = false;  // no damage: every cell of the sheet is intact
};

// Picks cap positions at even distances, the first one always among them. With 1000 positions and
// a cap of 160 it takes indexes 0, 6, 12, 18, 25 and so on up to 993; none repeats, because the
// list is longer than the cap here.
std::vector<size_t> sample(std::vector<size_t> all, size_t cap, bool full) {
  if (full || all.size() <= cap) return all;
  std::vector<size_t> out;
  for (size_t i = 0; i < cap; ++i) out.push_back(all[i * all.size() / cap]);
  return out;
}

// Rounds up, so that a short last sector is damaged too: 1000 bytes make 2 sectors.
size_t sectors_of(const Sheet& s) { return (s.image.bytes.size() + 511) / 512; }

std::vector<size_t> upto(size_t n) {
  std::vector<size_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = i;
  return p;
}

// The sectors of the column sections' blocks: from the first section's
// framing to the end of the last block.
std::pair<size_t, size_t> cell_sectors(const Sheet& s) {
  const auto& at = s.image.at;
  if (at.sections.empty() || at.sections.back().blocks.empty()) return {0, 0};
  return {at.sections.front().framing / 512 + 1, (at.sections.back().blocks.back().end - 1) / 512};
}

// `k` sectors of the body far apart (at least two sectors between any
// two), drawn from `pos`; none when the sheet is too small for them.
std::vector<size_t> scattered(const Sheet& s, size_t k, size_t pos) {
  const size_t n = sectors_of(s);
  if (n < 1 + 3 * k) return {};
  std::mt19937 g(static_cast<uint32_t>(pos * 977 + n));
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::vector<size_t> v;
    for (size_t i = 0; i < k; ++i) v.push_back(1 + g() % (n - 1));
    std::sort(v.begin(), v.end());
    bool apart = true;
    for (size_t i = 1; i < k; ++i) apart = apart && v[i] - v[i - 1] >= 3;
    if (apart) return v;
  }
  return {};
}

enum class SectorKind { Zeros, Random, Foreign };

Damage sectors_damaged(const Sheet& s, const Sheet& other, size_t k, size_t pos, bool mixed,
                       SectorKind kind) {
  fcsfixture::Image img = s.image;
  std::mt19937 g(static_cast<uint32_t>(pos * 31 + 5));
  std::string where;
  for (size_t sector : scattered(s, k, pos)) {
    const SectorKind kk = mixed ? SectorKind(g() % 3) : kind;
    if (kk == SectorKind::Zeros)
      img.zeroSector(sector);
    else if (kk == SectorKind::Random)
      img.randomSector(sector, static_cast<uint32_t>(sector * 7919 + pos));
    else
      img.foreignSector(sector, other.image.bytes, sector % sectors_of(other));
    if (where.empty()) where = sector_part(s.image, sector);
  }
  return Damage{std::move(img.bytes), where};
}

std::vector<Model> models() {
  std::vector<Model> m;
  m.push_back({"cut every 64 bytes",
               [](const Sheet& s) {
                 std::vector<size_t> p;
                 for (size_t c = 64; c < s.image.bytes.size(); c += 64) p.push_back(c);
                 return p;
               },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.cut(pos);
                 return Damage{std::move(img.bytes), "cut in " + part_at(s.image, pos)};
               },
               160});
  auto each_sector = [](const Sheet& s) { return upto(sectors_of(s)); };
  m.push_back({"one 512-byte sector zeroed", each_sector,
               [](const Sheet& s, const Sheet&, size_t sector) {
                 fcsfixture::Image img = s.image;
                 img.zeroSector(sector);
                 return Damage{std::move(img.bytes), sector_part(s.image, sector)};
               },
               120});
  m.push_back({"one sector of random bytes", each_sector,
               [](const Sheet& s, const Sheet&, size_t sector) {
                 fcsfixture::Image img = s.image;
                 img.randomSector(sector,
                                  static_cast<uint32_t>(sector * 7919 + s.image.bytes.size()));
                 return Damage{std::move(img.bytes), sector_part(s.image, sector)};
               },
               120});
  m.push_back({"one sector of another sheet's bytes", each_sector,
               [](const Sheet& s, const Sheet& other, size_t sector) {
                 fcsfixture::Image img = s.image;
                 size_t theirs = sectors_of(other);
                 img.foreignSector(sector, other.image.bytes,
                                   sector < theirs ? sector : sector % theirs);
                 return Damage{std::move(img.bytes), sector_part(s.image, sector)};
               },
               120});
  m.push_back({"body overwritten from an offset on",
               [](const Sheet& s) {
                 std::vector<size_t> p;
                 for (size_t off = 512; off < s.image.bytes.size(); off += 1024) p.push_back(off);
                 return p;
               },
               [](const Sheet& s, const Sheet& other, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.overwriteFrom(pos, other.image.bytes);
                 return Damage{std::move(img.bytes), "overwritten from " + part_at(s.image, pos)};
               },
               60});
  m.push_back({"one bit of the header flipped",
               [](const Sheet&) {
                 std::vector<size_t> p;
                 for (size_t byte :
                      {8, 9, 10, 11, 22, 23, 24, 25, 26, 27, 28, 29, 30, 292, 293, 294, 295, 296})
                   for (size_t bit = 0; bit < 8; ++bit) p.push_back(byte * 8 + bit);
                 return p;
               },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.flipBit(pos / 8, static_cast<int>(pos % 8));
                 return Damage{std::move(img.bytes), part_at(s.image, pos / 8)};
               },
               1000});
  m.push_back({"one bit anywhere flipped",
               [](const Sheet& s) {
                 std::mt19937 g(static_cast<uint32_t>(s.image.bytes.size()));
                 std::vector<size_t> p;
                 for (int i = 0; i < 150; ++i) p.push_back(g() % (s.image.bytes.size() * 8));
                 std::sort(p.begin(), p.end());
                 return p;
               },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.flipBit(pos / 8, static_cast<int>(pos % 8));
                 return Damage{std::move(img.bytes), part_at(s.image, pos / 8)};
               },
               150});
  m.push_back({"junk padding after the end", [](const Sheet&) { return upto(8); },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 static const size_t lengths[] = {1, 2, 16, 100, 511, 512, 1000, 4096};
                 std::mt19937 g(static_cast<uint32_t>(pos + 1));
                 Bytes junk(lengths[pos]);
                 for (size_t i = 0; i < junk.size(); ++i)
                   junk[i] = pos % 3 == 0   ? 0
                             : pos % 3 == 1 ? static_cast<uint8_t>(g())
                                            : s.image.bytes[i % s.image.bytes.size()];
                 fcsfixture::Image img = s.image;
                 img.append(junk);
                 return Damage{std::move(img.bytes), "after the end"};
               },
               8});
  m.push_back({"no damage: leftovers in every unread byte", [](const Sheet&) { return upto(10); },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::File f = s.file;
                 fcsfixture::add_leftovers(f, static_cast<uint32_t>(pos * 101 + 17));
                 return Damage{f.build().bytes, "leftovers"};
               },
               10, true});
  struct Several {
    const char* name;
    size_t k;
    bool mixed;
    SectorKind kind;
  };
  for (const Several& sv : {Several{"two sectors far apart zeroed", 2, false, SectorKind::Zeros},
                            Several{"two sectors far apart random", 2, false, SectorKind::Random},
                            Several{"four sectors zeroed, random or foreign", 4, true, {}},
                            Several{"eight sectors zeroed, random or foreign", 8, true, {}}}) {
    const Several v = sv;
    m.push_back({v.name,
                 [v](const Sheet& s) {
                   std::vector<size_t> p;
                   for (size_t i = 0; i < 40; ++i)
                     if (!scattered(s, v.k, i).empty()) p.push_back(i);
                   return p;
                 },
                 [v](const Sheet& s, const Sheet& other, size_t pos) {
                   return sectors_damaged(s, other, v.k, pos, v.mixed, v.kind);
                 },
                 40});
  }
  for (uint8_t fillByte : {uint8_t{0x1A}, uint8_t{0xF6}}) {
    char name[64];
    std::snprintf(name, sizeof name, "4 KiB of 0x%02X among the cells", fillByte);
    m.push_back({name,
                 [](const Sheet& s) {
                   std::vector<size_t> p;
                   auto [first, last] = cell_sectors(s);
                   for (size_t i = first; i <= last && first != 0; ++i) p.push_back(i);
                   return p;
                 },
                 [fillByte](const Sheet& s, const Sheet&, size_t sector) {
                   fcsfixture::Image img = s.image;
                   img.fill(sector * 512, 4096, fillByte);
                   return Damage{std::move(img.bytes), sector_part(s.image, sector)};
                 },
                 60});
  }
  m.push_back({"the tail from a 128-byte boundary on lost, padded with 0x1A",
               [](const Sheet& s) {
                 std::vector<size_t> p;
                 for (size_t off = 512; off < s.image.bytes.size(); off += 128) p.push_back(off);
                 return p;
               },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.fill(pos, img.bytes.size() - pos, 0x1A);
                 return Damage{std::move(img.bytes), "padded from " + part_at(s.image, pos)};
               },
               80});
  m.push_back({"the first sector random", [](const Sheet&) { return upto(30); },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 img.randomSector(0, static_cast<uint32_t>(pos * 7 + 3));
                 return Damage{std::move(img.bytes), "the header"};
               },
               30});
  m.push_back({"a bit of a section head's column flipped",
               [](const Sheet& s) {
                 std::vector<size_t> p;
                 for (size_t i = 0; i < s.image.at.sections.size(); ++i)
                   for (size_t bit = 0; bit < 10; ++bit) p.push_back(i * 10 + bit);
                 return p;
               },
               [](const Sheet& s, const Sheet&, size_t pos) {
                 fcsfixture::Image img = s.image;
                 const uint32_t head = img.at.sections[pos / 10].head;
                 img.flipBit(head + (pos % 10) / 8, static_cast<int>(pos % 10 % 8));
                 return Damage{std::move(img.bytes), "a column section's framing or head"};
               },
               100});
  return m;
}

// Compares what a read shows with the intact sheet: recovered intact
// cells, wrong cells, wrong cells among the intact.
struct Compare {
  uint64_t recovered = 0, wrong = 0, wrongIntact = 0;
};
// Goes over both sides: first the intact sheet's cells, to count the intact ones that came back,
// then the cells read, to count those with another value. A cell missing from the read lowers
// recovered but never raises wrong.
Compare compare(const Sheet& s, const std::vector<char>& intact, const fcstest::SheetCells& got) {
  Compare c;
  for (size_t i = 0; i < s.spans.size(); ++i) {
    if (!intact[i]) continue;
    auto it = got.cells.find(s.spans[i].first);
    if (it != got.cells.end() && it->second == s.cells.at(s.spans[i].first)) ++c.recovered;
  }
  for (const auto& [key, value] : got.cells) {
    auto it = s.cells.find(key);
    // A cell the intact sheet does not show at all is wrong as well, but it cannot be one of the
    // intact cells, so it goes no further than the first count.
    if (it != s.cells.end() && it->second == value) continue;
    ++c.wrong;
    if (it == s.cells.end()) continue;
    // The binary search needs spans sorted by key, which main provides by filling them from the
    // ordered map. The result is an index because the intact flags are a parallel vector.
    size_t i = static_cast<size_t>(
        std::lower_bound(s.spans.begin(), s.spans.end(), key,
                         [](const auto& e, const auto& k) { return e.first < k; }) -
        s.spans.begin());
    if (i < s.spans.size() && s.spans[i].first == key && intact[i]) ++c.wrongIntact;
  }
  return c;
}

// --show N: the files of model N where the default loses intact cells or
// shows wrong ones, with the checker's summary (for working on the
// checker; the table does not need it).
int gShow = -1;
// Held while the lines about one file are printed, so that files from several threads do not mix.
// gShow needs no lock: main sets it before the threads start. It is -1 for no listing, N for
// --show N, -2 for --worse and -3 - N for --silent N, so --silent 2 is stored as -5.
std::mutex gShowLock;

void evaluate(const Sheet& s, const Damage& d, Tally& t, const Model& model, int modelIndex,
              size_t pos) {
  const auto& filter = fcstest::linked_filter();
  if (d.bytes == s.image.bytes) return;  // the damage changed nothing
  ++t.files;
  std::vector<char> intact(s.spans.size(), 0);
  for (size_t i = 0; i < s.spans.size(); ++i) {
    bool ok = true;
    for (const fcsfixture::Image::Span& sp : s.spans[i].second)
      if (sp.end > d.bytes.size() ||
          std::memcmp(d.bytes.data() + sp.begin, s.image.bytes.data() + sp.begin,
                      sp.end - sp.begin) != 0)
        ok = false;
    intact[i] = ok || model.allIntact;
    t.intact += intact[i];
  }
  const uint64_t limit = std::max<uint64_t>(2'000'000, 8 * s.gridCells);
  fcstest::SheetCells today = fcstest::read_cells(filter, d.bytes, limit);
  const bool todaySilent = today.accepted && !today.damage;
  t.todaySilent += todaySilent;
  Compare ct = compare(s, intact, today);
  t.todayRecovered += ct.recovered;
  t.todayWrong += ct.wrong;
  t.todayWrongIntact += ct.wrongIntact;

  fcscheck::Report report = fcscheck::check(d.bytes);
  const bool seen = !report.ok();
  t.nowSeen += seen;
  Compare cn;
  fcstest::SheetCells lastNow;
  if (!report.sheet) {
    // Not a sheet to the checker: nothing is shown.
  } else if (report.ok()) {
    cn = ct;
    lastNow = today;
    if (todaySilent) {
      ++t.nowSilent;
      ++t.silentWhere[d.where];
      t.nowSilentChanged += today.cells != s.cells;
      if (gShow == -3 - modelIndex) {
        // The cells the filter shows differently, the first few.
        std::lock_guard<std::mutex> g(gShowLock);
        std::printf("%s: %s @%zu [%s]: passes the checker\n", model.name.c_str(), s.name.c_str(),
                    pos, d.where.c_str());
        int shown = 0;
        for (const auto& [key, value] : s.cells) {
          auto it = today.cells.find(key);
          if ((it != today.cells.end() && it->second == value) || shown++ >= 4) continue;
          std::printf("    (%d, %d): %s -> %s\n", key.first, key.second, value.c_str(),
                      it == today.cells.end() ? "(empty)" : it->second.c_str());
        }
      }
    }
  } else {
    fcscheck::Rescue r = fcscheck::rescue(d.bytes, report);
    ++t.rescued;
    const fcscheck::Report again = fcscheck::check(r.bytes);
    if (!again.ok()) ++t.rescuedFailCheck;
    fcstest::SheetCells now = fcstest::read_cells(filter, r.bytes, limit);
    if (now.damage || !now.accepted) ++t.rescuedHostDamage;
    if (gShow == -4 && (!again.ok() || now.damage || !now.accepted)) {
      std::lock_guard<std::mutex> g(gShowLock);
      std::printf("%s: %s @%zu: the rescue %s: %s\n", model.name.c_str(), s.name.c_str(), pos,
                  again.ok() ? "shows host damage" : "fails the checker",
                  again.ok() ? "" : again.summary().c_str());
    }
    cn = compare(s, intact, now);
    lastNow = std::move(now);
  }
  t.nowRecovered += cn.recovered;
  t.nowWrong += cn.wrong;
  t.nowWrongIntact += cn.wrongIntact;
  if (cn.wrong > ct.wrong) ++t.moreWrong;
  uint64_t intactHere = 0;
  for (char c : intact) intactHere += c;
  if ((modelIndex == gShow && (cn.recovered < intactHere || cn.wrong > 0)) ||
      (gShow == -2 && cn.wrong > ct.wrong)) {
    std::lock_guard<std::mutex> g(gShowLock);
    if (const char* dir = std::getenv("FCS_STUDY_DUMP")) {
      // The files shown, to take apart: NAME@POS.intact and .damaged.
      const std::string base = std::string(dir) + "/" + s.name + "@" + std::to_string(pos);
      s.image.save(base + ".intact");
      fcsfixture::Image damaged;
      damaged.bytes = d.bytes;
      damaged.save(base + ".damaged");
    }
    std::printf(
        "%s: %s @%zu [%s]: intact %llu, recovered %llu, wrong %llu (intact %llu), filter wrong "
        "%llu: %s\n",
        model.name.c_str(), s.name.c_str(), pos, d.where.c_str(), (unsigned long long)intactHere,
        (unsigned long long)cn.recovered, (unsigned long long)cn.wrong,
        (unsigned long long)cn.wrongIntact, (unsigned long long)ct.wrong, report.summary().c_str());
    for (const fcscheck::Note& n : report.notes) std::printf("    note: %s\n", n.text.c_str());
    int shown = 0;
    for (size_t i = 0; i < s.spans.size() && shown < 6; ++i) {
      if (!intact[i]) continue;
      const auto& key = s.spans[i].first;
      auto it = lastNow.cells.find(key);
      if (it != lastNow.cells.end() && it->second == s.cells.at(key)) continue;
      std::printf("    lost (%d, %d): %s -> %s\n", key.first, key.second, s.cells.at(key).c_str(),
                  it == lastNow.cells.end() ? "(empty)" : it->second.c_str());
      ++shown;
    }
    shown = 0;
    for (const auto& [key, value] : lastNow.cells) {
      auto it = s.cells.find(key);
      if ((it != s.cells.end() && it->second == value) || shown++ >= 6) continue;
      std::printf("    wrong (%d, %d): %s -> %s\n", key.first, key.second,
                  it == s.cells.end() ? "(empty)" : it->second.c_str(), value.c_str());
    }
  }
}

// Share of a in b for the table, a dash if there is nothing to divide by. A share that would round
// to 100.0% although something is missing gets a second decimal: 9,999 of 10,000 prints as 99.99%.
std::string pct(uint64_t a, uint64_t b) {
  if (b == 0) return "–";
  char buf[32];
  double v = 100.0 * double(a) / double(b);
  std::snprintf(buf, sizeof buf, v >= 99.95 && a != b ? "%.2f%%" : "%.1f%%", v);
  return buf;
}

// Puts in the commas from the right, so the places still to come do not shift: 1234567 becomes
// 1234,567 and then 1,234,567. Numbers of up to three digits stay as they are.
std::string count(uint64_t v) {
  std::string s = std::to_string(v);
  for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
  return s;
}

// The figures of the default for one model, as a baseline file keeps them:
// the model's name, then files, seen, silent, silent with cells changed,
// intact, recovered, wrong, wrong of them intact, worse; tab-separated.
struct Figures {
  uint64_t files = 0, seen = 0, silent = 0, silentChanged = 0, intact = 0, recovered = 0, wrong = 0,
           wrongIntact = 0, worse = 0;
};

Figures figures_of(const Tally& t) {
  return {t.files,        t.nowSeen,  t.nowSilent,      t.nowSilentChanged, t.intact,
          t.nowRecovered, t.nowWrong, t.nowWrongIntact, t.moreWrong};
}

std::map<std::string, Figures> read_baseline(const std::string& path) {
  std::map<std::string, Figures> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name;
    Figures f;
    if (std::getline(row, name, '\t') && row >> f.files >> f.seen >> f.silent >> f.silentChanged >>
                                             f.intact >> f.recovered >> f.wrong >> f.wrongIntact >>
                                             f.worse)
      out[name] = f;
  }
  return out;
}

// A model's line in a baseline file: its name, and "+junk" for the sheets
// with leftovers.
std::string key_of(const std::string& model, size_t kind) {
  return kind == 0 ? model : model + " +junk";
}

// "silent · recovered · wrong (intact) · worse", for the table.
std::string cell_of(const Figures& f) {
  return pct(f.silent, f.files) + " (" + pct(f.silentChanged, f.files) + ") · " +
         pct(f.recovered, f.intact) + " · " + count(f.wrong) + " (" + count(f.wrongIntact) +
         ") · " + count(f.worse);
}

}  // namespace

int main(int argc, char** argv) {
  bool full = true;
  unsigned threads = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
  std::string record;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      full = false;
    } else if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) {
      gShow = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--silent") == 0 && i + 1 < argc) {
      gShow = -3 - std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--worse") == 0) {
      gShow = -2;
    } else if (std::strcmp(argv[i], "--bad-rescues") == 0) {
      gShow = -4;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
      record = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: damage_study [--quick] [--threads N] [--record FILE] [--show MODEL | "
                   "--silent MODEL | --worse | --bad-rescues]\n");
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto& filter = fcstest::linked_filter();

  std::vector<Sheet> sheets;
  uint64_t totalCells = 0;
  for (study::StudySheet& st : study::sheets()) {
    Sheet s;
    s.name = st.name;
    s.file = std::move(st.file);
    s.image = std::move(st.image);
    fcstest::SheetCells c = fcstest::read_cells(filter, s.image.bytes);
    s.cells = std::move(c.cells);
    s.gridCells = 0;
    for (const auto& [key, v] : s.cells) {
      s.spans.push_back({key, s.image.cellSpans(key.first, key.second)});
      s.gridCells =
          std::max<uint64_t>(s.gridCells, uint64_t(key.first + 1) * uint64_t(c.lastCol + 1));
    }
    totalCells += s.cells.size();
    sheets.push_back(std::move(s));
  }
  std::printf("%zu intact sheets (half of them with leftovers), %s cells shown, %s bytes in all\n",
              sheets.size(), count(totalCells).c_str(),
              [&] {
                uint64_t n = 0;
                for (const Sheet& s : sheets) n += s.image.bytes.size();
                return count(n);
              }()
                  .c_str());
  // The intact sheets themselves, the first row of the well-formed set.
  uint64_t intactDamaged = 0, intactLost = 0;
  for (const Sheet& s : sheets) {
    const fcscheck::Report r = fcscheck::check(s.image.bytes);
    if (r.ok()) continue;
    ++intactDamaged;
    const auto now = fcstest::read_cells(filter, fcscheck::rescue(s.image.bytes, r).bytes);
    for (const auto& [key, value] : s.cells) {
      auto it = now.cells.find(key);
      intactLost += it == now.cells.end() || it->second != value;
    }
    if (gShow != -1)
      std::printf("intact sheet %s called damaged: %s\n", s.name.c_str(), r.summary().c_str());
  }
  std::printf("Intact sheets called damaged: %s of %zu, %s cells lost by the default.\n",
              count(intactDamaged).c_str(), sheets.size(), count(intactLost).c_str());

  const std::vector<Model> ms = models();
  struct Job {
    size_t model, sheet;
    std::vector<size_t> positions;
  };
  std::vector<Job> jobs;
  for (size_t mi = 0; mi < ms.size(); ++mi)
    for (size_t si = 0; si < sheets.size(); ++si) {
      std::vector<size_t> all = ms[mi].positions(sheets[si]);
      // Each position in a job of its own size: big sheets split up.
      std::vector<size_t> p = sample(std::move(all), ms[mi].sampleCap, full);
      for (size_t i = 0; i < p.size(); i += 16)
        jobs.push_back({mi, si,
                        std::vector<size_t>(p.begin() + long(i),
                                            p.begin() + long(std::min(p.size(), i + 16)))});
    }
  // Tallies of the plain sheets, then of those with leftovers.
  const size_t half = sheets.size() / 2;
  std::vector<Tally> tallies(2 * ms.size());
  std::mutex lock;
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
        const Job& job = jobs[j];
        const Sheet& s = sheets[job.sheet];
        // Another sheet of the same kind: the plain sheets among
        // themselves, those with leftovers among themselves.
        const size_t base = job.sheet < half ? 0 : half;
        const Sheet& other = sheets[base + (job.sheet - base + 1) % half];
        Tally t;
        for (size_t pos : job.positions)
          evaluate(s, ms[job.model].make(s, other, pos), t, ms[job.model], int(job.model), pos);
        std::lock_guard<std::mutex> g(lock);
        tallies[(job.sheet < half ? 0 : ms.size()) + job.model].add(t);
      }
    });
  for (std::thread& t : pool) t.join();

  const std::map<std::string, Figures> before =
      read_baseline(std::string(STUDY_DIR) + "/baseline-4c1c5a5.tsv");
  std::printf(
      "\nEach of the last two columns: silent (with cells changed) · intact cells recovered · "
      "cells shown wrong (of them intact) · files worse than the filter alone.\n");
  for (size_t kind = 0; kind < 2; ++kind) {
    std::printf(kind == 0 ? "\nThe sheets as the fixture builder writes them:\n\n"
                          : "\nThe same sheets with leftovers in every unread byte:\n\n");
    std::printf(
        "| damage | files | filter alone: silent · recovered · wrong (intact) | checker: files "
        "seen | before (4c1c5a5) | now |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (size_t mi = 0; mi < ms.size(); ++mi) {
      const Tally& t = tallies[kind * ms.size() + mi];
      if (t.files == 0) continue;
      auto b = before.find(key_of(ms[mi].name, kind));
      std::printf("| %s | %s | %s · %s · %s (%s) | %s | %s | %s |\n", ms[mi].name.c_str(),
                  count(t.files).c_str(), pct(t.todaySilent, t.files).c_str(),
                  pct(t.todayRecovered, t.intact).c_str(), count(t.todayWrong).c_str(),
                  count(t.todayWrongIntact).c_str(), pct(t.nowSeen, t.files).c_str(),
                  b == before.end() ? "–" : cell_of(b->second).c_str(),
                  cell_of(figures_of(t)).c_str());
    }
  }
  std::printf("\nRescues: ");
  Tally all;
  for (const Tally& t : tallies) all.add(t);
  std::printf(
      "%s files rebuilt; %s fail the checker, %s show host damage through the filter; "
      "%s show more wrong cells than the damaged file does without the rescue.\n",
      count(all.rescued).c_str(), count(all.rescuedFailCheck).c_str(),
      count(all.rescuedHostDamage).c_str(), count(all.moreWrong).c_str());
  std::printf(
      "\nWhat stays silent (files the checker passes and the host reads without a note):\n");
  for (size_t mi = 0; mi < ms.size(); ++mi) {
    Tally t = tallies[mi];
    t.add(tallies[ms.size() + mi]);
    if (t.silentWhere.empty()) continue;
    std::vector<std::pair<uint64_t, std::string>> v;
    for (const auto& [k, n] : t.silentWhere) v.push_back({n, k});
    std::sort(v.rbegin(), v.rend());
    std::printf("  %s:", ms[mi].name.c_str());
    for (size_t i = 0; i < v.size() && i < 6; ++i)
      std::printf("%s %s (%s)", i ? ";" : "", v[i].second.c_str(), count(v[i].first).c_str());
    std::printf("\n");
  }
  if (!record.empty()) {
    std::ofstream out(record);
    out << "# damage_study figures of the default, one model a line: files, seen, silent, silent "
           "with cells changed, intact, recovered, wrong, wrong of them intact, worse\n";
    for (size_t i = 0; i < tallies.size(); ++i) {
      const Figures f = figures_of(tallies[i]);
      if (f.files == 0) continue;
      out << key_of(ms[i % ms.size()].name, i / ms.size()) << '\t' << f.files << '\t' << f.seen
          << '\t' << f.silent << '\t' << f.silentChanged << '\t' << f.intact << '\t' << f.recovered
          << '\t' << f.wrong << '\t' << f.wrongIntact << '\t' << f.worse << '\n';
    }
    if (!out) {
      std::fprintf(stderr, "damage_study: cannot write %s\n", record.c_str());
      return 1;
    }
  }

  // Cost on the intact sheets: the check against the filter's read of the
  // whole sheet through the reference host (less than a conversion).
  double checkTime = 0, readTime = 0;
  for (const Sheet& s : sheets) {
    const int reps = std::max<int>(3, int(2'000'000 / std::max<size_t>(1, s.image.bytes.size())));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) (void)fcscheck::check(s.image.bytes);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) (void)fcstest::read_cells(filter, s.image.bytes);
    auto t2 = std::chrono::steady_clock::now();
    checkTime += std::chrono::duration<double>(t1 - t0).count() / reps;
    readTime += std::chrono::duration<double>(t2 - t1).count() / reps;
  }
  std::printf(
      "\nCost on the %zu intact sheets: check %.3f ms, the filter's read through the host "
      "%.3f ms (%.1f%%; a CSV conversion costs more than the read).\n",
      sheets.size(), checkTime * 1e3, readTime * 1e3, 100 * checkTime / readTime);
  std::printf("Run time %.0f s on %u threads%s.\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              threads, full ? ", every position" : ", positions sampled");
  return 0;
}
