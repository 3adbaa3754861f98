// Reads a sheet whole through the filter, for counting instructions with
// callgrind: from opening the stream to closing it, nothing else is counted
// (run under valgrind --tool=callgrind --collect-atstart=no).
//
//   bench_filter_driver [--reference-host] FILE
//   bench_filter_driver --calls FILE
//
// By default the host is the smallest one that serves the interface: the
// file in memory, the table pages in a vector indexed by page number, and
// output routines that count what arrives and never stop before the end.
// With --reference-host the same read goes through fcshost::Stream, so the
// reference host's share can be told apart.
//
// --calls prints every call the filter makes to the minimal host, one line
// each, with the records and texts it hands over and the host's answers:
// a whole read, then a read of columns 2 to 3 that stops at every seventh
// break and goes on from the saved position. Two filters that print the
// same lines for a file make the same host calls on it (run the one
// program against either library with LD_LIBRARY_PATH).
#include <fcsfilter.h>
#include <fcshost/host.h>
#include <valgrind/callgrind.h>

#include "linked_filter.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Counts {
  long values = 0, texts = 0, empties = 0, breaks = 0;
};

// ---- The minimal host -------------------------------------------------------

struct MemFile {
  VwBlockFile ops;  // first: the filter sees a VwBlockFile*
  const uint8_t* bytes;
  uint32_t size;
  uint32_t pos;
};

int32_t mem_close(VwBlockFile*) { return 0; }
int32_t mem_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  auto* m = reinterpret_cast<MemFile*>(self);
  uint32_t n = m->pos >= m->size ? 0 : m->size - m->pos;
  if (n > count) n = count;
  std::memcpy(dest, m->bytes + m->pos, n);
  m->pos += n;
  *got = n;
  return 0;
}
int32_t mem_seek(VwBlockFile* self, uint16_t whence, int32_t offset) {
  auto* m = reinterpret_cast<MemFile*>(self);
  const int64_t base = whence == 1 ? m->pos : whence == 2 ? m->size : 0;
  if (base + offset < 0) return 1;
  m->pos = static_cast<uint32_t>(base + offset);
  return 0;
}
int32_t mem_tell(VwBlockFile* self, uint32_t* pos) {
  *pos = reinterpret_cast<MemFile*>(self)->pos;
  return 0;
}
int32_t mem_open(VwBlockFile*, VwBlockFile**, uint16_t, const void*, int32_t) { return 1; }

// The routines find the host's state through user1: an index into this.
Counts g_counts;
std::vector<std::array<uint32_t, FCS_TABLE_PAGE_ENTRIES>> g_pages;

intptr_t so_nothing(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
intptr_t so_break(intptr_t code, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  ++g_counts.breaks;
  return code == BreakEnd ? SOStop : 0;
}
intptr_t so_data(intptr_t rec, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  if (reinterpret_cast<const VwDataCellRecord*>(rec)->kind == VW_CELL_EMPTY)
    ++g_counts.empties;
  else
    ++g_counts.values;
  return 0;
}
intptr_t so_text(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  ++g_counts.texts;
  return 0;
}
intptr_t so_save(intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  auto& p = g_pages.emplace_back();
  std::memcpy(p.data(), reinterpret_cast<const uint32_t*>(page), FCS_TABLE_PAGE_BYTES);
  return 0;
}
intptr_t so_load(intptr_t number, intptr_t page, intptr_t, intptr_t, intptr_t, intptr_t) {
  const auto n = static_cast<size_t>(number);
  if (n >= g_pages.size()) return static_cast<intptr_t>(SO_LOAD_FAILED);
  std::memcpy(reinterpret_cast<uint32_t*>(page), g_pages[n].data(), FCS_TABLE_PAGE_BYTES);
  return 0;
}

template <typename F>
F entry(VwRoutine* table, int slot) {
  return reinterpret_cast<F>(table[slot]);
}

// ---- The call log -----------------------------------------------------------

struct CallLog {
  int breakEvery = 0;  // answer stop at every Nth cell break (0: at the end only)
  long breaks = 0;
  VwRangeRecord range = 0;
  bool giveRange = false;
  bool ended = false;  // a break of BreakEnd was answered with stop
};
CallLog g_log;

void put_hex(const void* bytes, size_t n) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) std::printf("%02x", b[i]);
}

void put_chars(const void* chars, intptr_t n) {
  std::putchar('"');
  if (n > 0) put_hex(chars, static_cast<size_t>(n));
  std::putchar('"');
}

int32_t log_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  const int32_t answer = mem_read(self, dest, count, got);
  std::printf("read %u -> %u\n", count, *got);
  return answer;
}
int32_t log_seek(VwBlockFile* self, uint16_t whence, int32_t offset) {
  const int32_t answer = mem_seek(self, whence, offset);
  std::printf("seek %u %d -> %d\n", whence, offset, answer);
  return answer;
}
int32_t log_tell(VwBlockFile* self, uint32_t* pos) {
  const int32_t answer = mem_tell(self, pos);
  std::printf("tell -> %u\n", *pos);
  return answer;
}
int32_t log_close(VwBlockFile*) {
  std::printf("close\n");
  return 0;
}
int32_t log_open(VwBlockFile*, VwBlockFile**, uint16_t kind, const void*, int32_t) {
  std::printf("open %u\n", kind);
  return 1;
}

// Routine `Id`: its arguments, pointers shown by what they point at.
template <int Id>
intptr_t log_routine(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f) {
  std::printf("so %d", Id);
  intptr_t answer = 0;
  switch (Id) {
    case SO_DATA_CELL:
      std::printf(" record=");
      put_hex(reinterpret_cast<const void*>(a), sizeof(VwDataCellRecord));
      a = 0;
      break;
    case SO_COLUMN_INFO:
      std::printf(" record=");
      put_hex(reinterpret_cast<const void*>(a), sizeof(VwColumnInfoRecord));
      a = 0;
      break;
    case SO_TEXT_CELL:
      std::printf(" record=");
      put_hex(reinterpret_cast<const void*>(a), sizeof(VwTextCellRecord));
      std::printf(" chars=");
      put_chars(reinterpret_cast<const void*>(c), b);
      a = c = 0;
      break;
    case SO_MORE_TEXT:
      std::printf(" chars=");
      put_chars(reinterpret_cast<const void*>(b), a);
      b = 0;
      break;
    case SO_QUERY:
      std::printf(" range=");
      put_hex(reinterpret_cast<const void*>(b), sizeof(VwRangeRecord));
      if (g_log.giveRange)
        std::memcpy(reinterpret_cast<void*>(b), &g_log.range, sizeof g_log.range);
      b = 0;
      break;
    case SO_SAVE_TABLE_PAGE:
      std::printf(" page=");
      put_hex(reinterpret_cast<const void*>(a), FCS_TABLE_PAGE_BYTES);
      so_save(a, b, c, d, e, f);
      a = 0;
      break;
    case SO_LOAD_TABLE_PAGE:
      answer = so_load(a, b, c, d, e, f);
      b = 0;
      break;
    case SO_BREAK:
      if (a == BreakEnd) {
        answer = SOStop;
        g_log.ended = true;
      } else if (g_log.breakEvery > 0 && ++g_log.breaks % g_log.breakEvery == 0)
        answer = SOStop;
      break;
    default:
      answer = a;  // as the filter's own stand-in answers
      break;
  }
  std::printf(" %ld %ld %ld %ld %ld %ld -> %ld\n", long{a}, long{b}, long{c}, long{d}, long{e},
              long{f}, long{answer});
  return answer;
}

template <int... Ids>
void install_loggers(FcsProc* block, void (*setRtn)(int16_t, SoRoutine, FcsProc*),
                     std::integer_sequence<int, Ids...>) {
  (setRtn(static_cast<int16_t>(Ids + 1), &log_routine<Ids + 1>, block), ...);
}

// One stream over `bytes` with every routine logging; `first`..`last`
// answers the range query when given, and a stop every `breakEvery` cells
// ends each read, the next starting where it ended.
void log_stream(const std::vector<uint8_t>& bytes, int breakEvery, bool giveRange, int16_t first,
                int16_t last) {
  VwRoutine table[VW_ENTRY_COUNT] = {};
  VwGetRtns(table, VW_ENTRY_COUNT);
  MemFile file{{log_close, log_read, nullptr, log_seek, log_tell, nullptr, log_open},
               bytes.data(),
               static_cast<uint32_t>(bytes.size()),
               0};
  g_pages.clear();
  g_log = CallLog{breakEvery, 0, VW_RANGE(first, last), giveRange, false};
  FcsProc* block = entry<FcsProc* (*)()>(table, VW_SLOT_ALLOC_PROC)();
  entry<void (*)(uint32_t, uint32_t, FcsProc*)>(table, VW_SLOT_SET_USER)(0x1234, 0xFFFFFFFFu,
                                                                         block);
  VwCharFile* wrapped = nullptr;
  entry<void (*)(VwBlockFile*, VwCharFile**, FcsProc*)>(table, VW_SLOT_LOCAL_UP)(&file.ops,
                                                                                 &wrapped, block);
  install_loggers(block, entry<void (*)(int16_t, SoRoutine, FcsProc*)>(table, VW_SLOT_SET_SO_RTN),
                  std::make_integer_sequence<int, SO_ROUTINE_COUNT>());
  using StreamFn = int32_t (*)(VwCharFile*, FcsProc*);
  FileInfo info{};
  const int32_t opened = entry<int32_t (*)(VwCharFile*, uint16_t, int32_t, void*, FcsProc*)>(
      table, VW_SLOT_STREAM_OPEN)(wrapped, FCS_FILE_TYPE_ID, 0, &info, block);
  std::printf("open -> %d\n", opened);
  std::printf("section -> %d\n", entry<StreamFn>(table, VW_SLOT_STREAM_SECTION)(wrapped, block));
  // Reads until one ends with the stop to BreakEnd (a bound keeps a
  // filter that never gets there from running for ever).
  for (int reads = 0; !g_log.ended && reads < 1000000; ++reads) {
    std::printf("read -> %d\n", entry<StreamFn>(table, VW_SLOT_STREAM_READ)(wrapped, block));
    uint8_t saved[sizeof(FcsSave)];
    entry<void (*)(void*, FcsProc*)>(table, VW_SLOT_GET_DATA)(saved, block);
    std::printf("saved ");
    put_hex(saved, sizeof saved);
    std::printf("\n");
  }
  entry<void (*)(intptr_t, intptr_t)>(table, VW_SLOT_STREAM_CLOSE)(
      reinterpret_cast<intptr_t>(block), 0);
  VwBlockFile* back = nullptr;
  entry<void (*)(VwCharFile*, VwBlockFile**, intptr_t)>(table, VW_SLOT_LOCAL_DOWN)(wrapped, &back,
                                                                                   0);
  entry<void (*)(FcsProc*)>(table, VW_SLOT_FREE_PROC)(block);
}

bool read_minimal(const std::vector<uint8_t>& bytes) {
  VwRoutine table[VW_ENTRY_COUNT] = {};
  VwGetRtns(table, VW_ENTRY_COUNT);
  MemFile file{{mem_close, mem_read, nullptr, mem_seek, mem_tell, nullptr, mem_open},
               bytes.data(),
               static_cast<uint32_t>(bytes.size()),
               0};
  g_pages.reserve(1024);

  CALLGRIND_TOGGLE_COLLECT;
  FcsProc* block = entry<FcsProc* (*)()>(table, VW_SLOT_ALLOC_PROC)();
  entry<void (*)(uint32_t, uint32_t, FcsProc*)>(table, VW_SLOT_SET_USER)(1, 0, block);
  VwCharFile* wrapped = nullptr;
  entry<void (*)(VwBlockFile*, VwCharFile**, FcsProc*)>(table, VW_SLOT_LOCAL_UP)(&file.ops,
                                                                                 &wrapped, block);
  auto setRtn = entry<void (*)(int16_t, SoRoutine, FcsProc*)>(table, VW_SLOT_SET_SO_RTN);
  for (int16_t id = 1; id <= SO_ROUTINE_COUNT; ++id) setRtn(id, so_nothing, block);
  setRtn(SO_BREAK, so_break, block);
  setRtn(SO_DATA_CELL, so_data, block);
  setRtn(SO_TEXT_CELL, so_text, block);
  setRtn(SO_SAVE_TABLE_PAGE, so_save, block);
  setRtn(SO_LOAD_TABLE_PAGE, so_load, block);
  using StreamFn = int32_t (*)(VwCharFile*, FcsProc*);
  FileInfo info{};
  const bool ok = entry<int32_t (*)(VwCharFile*, uint16_t, int32_t, void*, FcsProc*)>(
                      table, VW_SLOT_STREAM_OPEN)(wrapped, FCS_FILE_TYPE_ID, 0, &info, block) == 0;
  if (ok) {
    entry<StreamFn>(table, VW_SLOT_STREAM_SECTION)(wrapped, block);
    entry<StreamFn>(table, VW_SLOT_STREAM_READ)(wrapped,
                                                block);  // one read: the breaks never stop early
  }
  entry<void (*)(intptr_t, intptr_t)>(table, VW_SLOT_STREAM_CLOSE)(
      reinterpret_cast<intptr_t>(block), 0);
  VwBlockFile* back = nullptr;
  entry<void (*)(VwCharFile*, VwBlockFile**, intptr_t)>(table, VW_SLOT_LOCAL_DOWN)(wrapped, &back,
                                                                                   0);
  entry<void (*)(FcsProc*)>(table, VW_SLOT_FREE_PROC)(block);
  CALLGRIND_TOGGLE_COLLECT;
  return ok;
}

// ---- Through the reference host --------------------------------------------

class CountingReceiver final : public fcshost::Receiver {
 public:
  void data_cell(const VwDataCellRecord& rec) override {
    if (rec.kind == VW_CELL_EMPTY)
      ++g_counts.empties;
    else
      ++g_counts.values;
  }
  void text_cell(const VwTextCellRecord&, const char*, size_t, bool) override { ++g_counts.texts; }
  bool on_break(int code) override {
    ++g_counts.breaks;
    return code == BreakEnd;
  }
};

bool read_reference(const std::vector<uint8_t>& bytes) {
  auto filter = fcstest::linked_filter();
  auto file = fcshost::BlockFile::from_memory(bytes);
  CountingReceiver receiver;
  CALLGRIND_TOGGLE_COLLECT;
  bool ok;
  {
    fcshost::Stream stream(filter, *file, receiver);
    ok = stream.open() == 0;
    if (ok) {
      stream.section();
      while (!stream.at_end()) stream.read();
    }
  }
  CALLGRIND_TOGGLE_COLLECT;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--calls") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::printf("-- the whole sheet\n");
    log_stream(bytes, 0, false, 0, 0);
    std::printf("-- columns 2 to 3, a stop every 7 cells\n");
    log_stream(bytes, 7, true, 2, 3);
    return 0;
  }
  const bool reference = argc == 3 && std::strcmp(argv[1], "--reference-host") == 0;
  if (argc != 2 && !reference) {
    std::fprintf(stderr, "usage: bench_filter_driver [--reference-host] FILE\n");
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in.eof() && !in) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  const bool ok = reference ? read_reference(bytes) : read_minimal(bytes);
  if (!ok) {
    std::fprintf(stderr, "bench_filter_driver: the filter does not accept %s\n", argv[argc - 1]);
    return 1;
  }
  std::printf("values %ld texts %ld empty %ld breaks %ld\n", g_counts.values, g_counts.texts,
              g_counts.empties, g_counts.breaks);
  return 0;
}
