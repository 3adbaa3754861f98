// libFuzzer target: the whole life of a stream on arbitrary bytes.
//
// The input is a host policy of kPolicySize bytes followed by the file. The
// reference host opens the file, starts the section and reads the sheet the
// way the policy says (see Policy). It says stop after kCellBudget
// hand-overs, so a header that declares a huge sheet is read only that far.
//
// Besides what the sanitizers see, the host checks what it receives:
//  - every record is well formed (sizes, kinds, unused bytes zero, texts in
//    pieces of at most 128 characters and 240 in all, column names), and
//    every hand-over is followed by exactly one BreakCell;
//  - a read that is stopped and resumed, rewrapped, put back to a saved
//    position or served by short reads hands over the same cells as one
//    uninterrupted read of the same file (when no read or seek fails);
//  - a cell whose page load failed is the empty cell, and every other cell
//    is the one the uninterrupted read gave.
#include <fcshost/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "faulty_file.h"
#include "faulty_pages.h"
#include "linked_filter.h"

namespace {

constexpr size_t kPolicySize = 10;
constexpr uint32_t kCellBudget = 1024;
// Each read call hands over at least one cell or ends the sheet.
constexpr uint32_t kMaxReadCalls = 2 * kCellBudget + 8;
constexpr uint32_t kCountOfFailedRead = 60000;  // more than any buffer the filter has

[[noreturn]] void violation(const char *what) {
  std::fprintf(stderr, "host check failed: %s\n", what);
  std::abort();
}

void require(bool ok, const char *what) {
  if (!ok) violation(what);
}

// How the host behaves, from the first kPolicySize bytes of the input.
//
//   byte 0  bit 0: answers the range query; bit 1: saves and later restores
//           the position; bit 2: short reads; bit 3: rewraps the file after
//           every read call; bit 4: opens the stream again after the first
//           read call; bit 5: starts the section again after the first read
//           call; bit 6: passes a FileInfo record; bit 7: passes file type 0
//   byte 1  first column of the range (signed)
//   byte 2  last column minus first column (signed)
//   byte 3  says stop after every n cells of a read call (0: only at the end)
//   byte 4  saves after read call (low nibble + 1), restores (high nibble + 1)
//           read calls later
//   byte 5  short reads deliver at most n + 1 bytes
//   byte 6  the nth read fails (0: none)
//   byte 7  the nth seek fails (0: none)
//   byte 8  the nth page load fails (0: none)
//   byte 9  bit 0: a failing operation keeps failing; bit 1: a failed read
//           reports kCountOfFailedRead bytes read
struct Policy {
  bool answerRange = false;
  int16_t first = 0;
  int16_t last = 0;
  uint32_t stopEvery = 0;
  bool saveRestore = false;
  uint32_t saveAfter = 0;
  uint32_t restoreAfter = 0;
  bool rewrap = false;
  bool reopen = false;
  bool sectionAgain = false;
  bool passInfo = false;
  uint16_t typeId = FCS_FILE_TYPE_ID;
  fcstest::FaultPlan faults;
  uint32_t failLoadAt = 0;

  static Policy from(const uint8_t *data, size_t size) {
    uint8_t b[kPolicySize] = {};
    std::memcpy(b, data, size < kPolicySize ? size : kPolicySize);
    Policy p;
    p.answerRange = b[0] & 0x01;
    p.saveRestore = b[0] & 0x02;
    p.rewrap = b[0] & 0x08;
    p.reopen = b[0] & 0x10;
    p.sectionAgain = b[0] & 0x20;
    p.passInfo = b[0] & 0x40;
    if (b[0] & 0x80) p.typeId = 0;
    p.first = static_cast<int8_t>(b[1]);
    p.last = static_cast<int16_t>(p.first + static_cast<int8_t>(b[2]));
    p.stopEvery = b[3];
    p.saveAfter = (b[4] & 0x0F) + 1u;
    p.restoreAfter = p.saveAfter + (b[4] >> 4) + 1u;
    if (b[0] & 0x04) p.faults.maxReadBytes = b[5] + 1u;
    p.faults.failReadAt = b[6];
    p.faults.failSeekAt = b[7];
    p.failLoadAt = b[8];
    p.faults.failFromThenOn = b[9] & 0x01;
    p.faults.countOnFailedRead = (b[9] & 0x02) ? kCountOfFailedRead : 0u;
    return p;
  }

  // Without failing reads and seeks the file reads the same on every path.
  bool keeps_content() const { return faults.failReadAt == 0 && faults.failSeekAt == 0; }
};

// One hand-over as the host saw it: the record, or the text with its mark.
using Cell = std::string;

Cell data_cell_of(const VwDataCellRecord &rec) {
  Cell cell(1, 'D');
  cell.append(reinterpret_cast<const char *>(&rec), sizeof rec);
  return cell;
}

Cell empty_cell() {
  VwDataCellRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.size = sizeof rec;
  rec.kind = VW_CELL_EMPTY;
  return data_cell_of(rec);
}

// What an uninterrupted read of the file gave.
struct Reference {
  int32_t openResult = 0;
  std::string columns;  // the first column announcement
  std::vector<Cell> cells;
  bool ended = false;
};

bool value_is_finite(const uint8_t value[8]) {
  return (((value[7] & 0x7F) << 4) | (value[6] >> 4)) != 0x7FF;
}

bool all_zero(const void *bytes, size_t n) {
  const auto *b = static_cast<const uint8_t *>(bytes);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool clean_chars(const char *chars, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    auto c = static_cast<uint8_t>(chars[i]);
    if (c == 0x00 || c == 0xFF) return false;
  }
  return true;
}

// The host's receiver: checks every call and follows the cell stream.
// `reference` null: this is the uninterrupted read, which records.
class Host : public fcshost::Receiver {
 public:
  Host(const Policy &policy, const Reference *reference) : policy_(policy), reference_(reference) {}

  uint32_t handovers() const { return handovers_; }
  Reference &recorded() { return recorded_; }

  void start_read_call() { cellsThisCall_ = 0; }
  // The stream was opened again: the sheet starts over.
  void restart() { position_ = 0; }
  size_t position() const { return position_; }
  void set_position(size_t p) { position_ = p; }

  void section_kind(intptr_t kind) override {
    require(kind == 1, "section kind is 1");
    inSection_ = true;
  }
  void date_base(intptr_t day, intptr_t one) override {
    require(inSection_, "date base inside a section start");
    require(day == FCS_DATE_BASE_JULIAN && one == 1, "date base 2415020, 1");
  }
  void columns_begin() override {
    require(inSection_ && !inColumns_, "columns begin once per section start");
    inColumns_ = true;
    nextColumn_ = 0;
    columns_.clear();
  }
  void column_info(const VwColumnInfoRecord &rec) override {
    require(inColumns_, "column info between begin and end");
    require(rec.size == sizeof rec && rec.reserved2 == 0, "column record size and reserved");
    require(rec.width >= 6 && rec.width <= 20, "column width 6 to 20");
    char name[sizeof rec.name] = {};
    std::snprintf(name, sizeof name, "C%d", nextColumn_);
    require(std::memcmp(name, rec.name, sizeof name) == 0, "column name C<n>, zero-filled");
    require(nextColumn_ < 32768, "columns 0 to 32767");
    ++nextColumn_;
    columns_.append(reinterpret_cast<const char *>(&rec), sizeof rec);
  }
  void columns_end() override {
    require(inColumns_ && nextColumn_ >= 1, "columns end after column 0");
    inColumns_ = false;
    inSection_ = false;
    if (!sawColumns_) {
      sawColumns_ = true;
      recorded_.columns = columns_;
      if (reference_ != nullptr && policy_.keeps_content())
        require(columns_ == reference_->columns, "same columns as the uninterrupted read");
    }
  }

  void data_cell(const VwDataCellRecord &rec) override {
    require(!textOpen_, "no data cell inside a text");
    require(rec.size == sizeof rec, "data-cell record size 32");
    require(rec.reserved6 == 0 && rec.reserved16 == 0 && rec.reserved18 == 0 &&
                all_zero(rec.reserved28, sizeof rec.reserved28),
            "data-cell reserved bytes zero");
    switch (rec.kind) {
      case VW_CELL_NUMBER:
        require(rec.valueMark == 1, "number: value mark 1");
        require(value_is_finite(rec.value), "number: finite value");
        check_display(rec);
        break;
      case VW_CELL_NOT_FINITE:
        require(rec.valueMark == 1, "not finite: value mark 1");
        require(!value_is_finite(rec.value), "not finite: value not finite");
        require(rec.displayClass == 0 && rec.displayFlags == 0 && rec.formatParam == 0,
                "not finite: display fields 0");
        break;
      case VW_CELL_EMPTY:
        require(rec.valueMark == 0 && rec.displayClass == 0 && rec.displayFlags == 0 &&
                    rec.formatParam == 0 && all_zero(rec.value, sizeof rec.value),
                "empty cell: all zero");
        break;
      default:
        violation("data-cell kind 4, 9 or 10");
    }
    complete(data_cell_of(rec));
  }

  void text_cell(const VwTextCellRecord &rec, const char *chars, size_t len, bool more) override {
    require(!textOpen_, "no text cell inside a text");
    require(rec.size == sizeof rec && rec.reserved4 == 0, "text-cell record size 6");
    require(rec.labelMark == 0 || rec.labelMark == 2, "label mark 0 or 2");
    require(more ? len == 128 : len <= 128, "first piece: 128 with more, else at most 128");
    require(clean_chars(chars, len), "no 0x00 or 0xFF in a text");
    text_.assign(1, 'T');
    text_.push_back(static_cast<char>(rec.labelMark));
    text_.append(chars, len);
    textOpen_ = more;
    if (!more) complete(text_);
  }

  void more_text(const char *chars, size_t len, bool more) override {
    require(textOpen_, "more text only after a first piece with more");
    require(len >= 1 && (more ? len == 128 : len <= 128), "later piece: 1 to 128");
    require(clean_chars(chars, len), "no 0x00 or 0xFF in a text");
    text_.append(chars, len);
    require(text_.size() - 2 <= 240, "a text holds at most 240 characters");
    textOpen_ = more;
    if (!more) complete(text_);
  }

  bool on_break(int code) override {
    require(!textOpen_, "no break inside a text");
    if (code == BreakEnd) {
      require(!awaitingBreak_, "a hand-over is followed by BreakCell, not BreakEnd");
      if (reference_ != nullptr && policy_.keeps_content() && reference_->ended)
        require(position_ == reference_->cells.size(),
                "the end where the uninterrupted read ended");
      recorded_.ended = true;
      return true;
    }
    require(code == BreakCell, "break code 4 or 2");
    require(awaitingBreak_, "BreakCell follows a hand-over");
    awaitingBreak_ = false;
    ++cellsThisCall_;
    if (handovers_ >= kCellBudget) return true;
    return policy_.stopEvery != 0 && cellsThisCall_ % policy_.stopEvery == 0;
  }

  std::optional<VwRangeRecord> column_range(intptr_t item) override {
    require(item == FCS_QUERY_RANGE, "query item 1");
    if (!policy_.answerRange) return std::nullopt;
    return VW_RANGE(policy_.first, policy_.last);
  }

  void table_page_loaded(uint32_t, bool ok) override {
    if (!ok) loadFailed_ = true;
  }

 private:
  static void check_display(const VwDataCellRecord &rec) {
    switch (rec.displayClass) {
      case VW_CLASS_DATE:
        require(rec.displayFlags == 0x20C100 && rec.formatParam == 1672, "date display fields");
        break;
      case VW_CLASS_TIME:
        require(rec.displayFlags == 0x40000 && rec.formatParam == 4096, "time display fields");
        break;
      case VW_CLASS_1:
      case VW_CLASS_2:
      case VW_CLASS_4:
        require(rec.displayFlags == 0 || rec.displayFlags == VW_FLAG_FORMAT_BIT4,
                "number display flags 0 or 8");
        require(rec.formatParam <= 15, "number format parameter 0 to 15");
        break;
      default:
        violation("display class 1, 2, 4, 6 or 7");
    }
  }

  void complete(const Cell &cell) {
    require(!awaitingBreak_, "one hand-over per break");
    awaitingBreak_ = true;
    ++handovers_;
    if (reference_ == nullptr) {
      recorded_.cells.push_back(cell);
    } else if (policy_.keeps_content() && position_ < reference_->cells.size()) {
      if (loadFailed_) {
        require(cell == empty_cell(), "a failed page load gives the empty cell");
      } else {
        require(cell == reference_->cells[position_], "the cell the uninterrupted read gave");
      }
    }
    loadFailed_ = false;
    ++position_;
  }

  const Policy &policy_;
  const Reference *reference_;
  Reference recorded_;
  uint32_t handovers_ = 0;
  uint32_t cellsThisCall_ = 0;
  size_t position_ = 0;  // index of the next cell in the uninterrupted read
  bool awaitingBreak_ = false;
  bool textOpen_ = false;
  std::string text_;
  bool loadFailed_ = false;
  bool inSection_ = false;
  bool inColumns_ = false;
  bool sawColumns_ = false;
  int nextColumn_ = 0;
  std::string columns_;
};

const std::shared_ptr<fcshost::Filter> &filter() {
  static const std::shared_ptr<fcshost::Filter> linked = fcstest::linked_filter();
  return linked;
}

int32_t open_stream(fcshost::Stream &stream, const Policy &policy) {
  if (!policy.passInfo) return stream.open(policy.typeId);
  FileInfo info;
  std::memset(&info, 0xAB, sizeof info);
  int32_t result = stream.open(policy.typeId, &info);
  require(info.hostBytes[0] == 0xAB && info.hostBytes[1] == 0xAB, "FileInfo bytes 0, 1 untouched");
  require(info.one == 1, "FileInfo: 1 at offset 2");
  require(std::memcmp(info.formatName, FCS_FORMAT_NAME, sizeof FCS_FORMAT_NAME) == 0,
          "FileInfo: the format name");
  return result;
}

// One uninterrupted read: no faults, stop only at the end or the budget.
Reference read_whole(const std::vector<uint8_t> &bytes, const Policy &policy) {
  Policy plain;
  plain.answerRange = policy.answerRange;
  plain.first = policy.first;
  plain.last = policy.last;
  plain.typeId = policy.typeId;
  auto file = fcshost::BlockFile::from_memory(bytes);
  Host host(plain, nullptr);
  fcshost::Stream stream(filter(), *file, host);
  host.recorded().openResult = stream.open(plain.typeId);
  stream.section();
  while (!stream.at_end() && host.handovers() < kCellBudget) {
    host.start_read_call();
    stream.read();
  }
  return std::move(host.recorded());
}

// The stream's life as the policy has it.
void read_with_policy(const std::vector<uint8_t> &bytes, const Policy &policy,
                      const Reference *reference) {
  fcstest::FaultyFile file(bytes);
  file.logging = false;
  file.set_faults(policy.faults);
  Host host(policy, reference);
  fcshost::Stream stream(filter(), file, host,
                         fcstest::faulty_pages(policy.failLoadAt, policy.faults.failFromThenOn));

  int32_t opened = open_stream(stream, policy);
  if (reference != nullptr && policy.keeps_content())
    require(opened == reference->openResult, "same open result as the uninterrupted read");
  stream.section();

  std::optional<FcsSave> saved;
  size_t savedPosition = 0;
  bool restored = false;
  for (uint32_t call = 1; call <= kMaxReadCalls && host.handovers() < kCellBudget; ++call) {
    if (stream.at_end()) {
      if (!saved || restored) break;
      stream.restore(*saved);
      host.set_position(savedPosition);
      restored = true;
    }
    host.start_read_call();
    stream.read();

    if (policy.saveRestore && call == policy.saveAfter) {
      saved = stream.save();
      savedPosition = host.position();
    }
    if (saved && !restored && call == policy.restoreAfter) {
      stream.restore(*saved);
      host.set_position(savedPosition);
      restored = true;
    }
    if (call == 1 && policy.reopen) {
      open_stream(stream, policy);
      stream.section();
      host.restart();
    }
    if (call == 1 && policy.sectionAgain) stream.section();
    if (policy.rewrap) stream.rewrap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Policy policy = Policy::from(data, size);
  size_t skip = size < kPolicySize ? size : kPolicySize;
  std::vector<uint8_t> bytes(data + skip, data + size);

  std::optional<Reference> reference;
  if (policy.keeps_content()) reference = read_whole(bytes, policy);
  read_with_policy(bytes, policy, reference ? &*reference : nullptr);
  return 0;
}
