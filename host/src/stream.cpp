// One stream of the filter: the block, the wrapped file, and the output
// routines that find the stream again through the handle in user1.
#include <fcshost/host.h>

#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace fcshost {

namespace {

// Streams by handle. Handle h lives in slot h - 1 (0 is never a handle).
// Registering and releasing take a slot with compare-and-swap; the lookup,
// made for every cell, is a single atomic load.
class Registry {
 public:
  // Claims the first free slot at or after a rotating start, so open streams spread out and most
  // claims succeed at once. The search wraps round: a start of 4095 tries slot 4095 (handle 4096),
  // then slot 0 (handle 1).
  uint32_t add(Stream* stream) {
    uint32_t start = next_.fetch_add(1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kSlots; ++i) {
      uint32_t index = (start + i) % kSlots;
      // A failed exchange overwrites expected with the stream it found, so it must be null again
      // for each slot.
      Stream* expected = nullptr;
      if (slots_[index].compare_exchange_strong(expected, stream, std::memory_order_release,
                                                std::memory_order_relaxed))
        return index + 1;
    }
    throw std::runtime_error("fcshost: too many open streams");
  }
  // The handle must come from add: 0 would index before the array. The slot may be reused at once,
  // so no further call may carry this handle.
  void remove(uint32_t handle) { slots_[handle - 1].store(nullptr, std::memory_order_release); }
  Stream* find(intptr_t handle) const {
    // Only the low 32 bits count, since the filter carries user1 as a uint32_t. Handle 4096 is the
    // last valid one; 4097 finds nothing.
    uint64_t h = static_cast<uint32_t>(handle);
    if (h == 0 || h > kSlots) return nullptr;
    return slots_[h - 1].load(std::memory_order_acquire);
  }

 private:
  static constexpr uint32_t kSlots = 4096;
  std::array<std::atomic<Stream*>, kSlots> slots_{};
  // Only a hint where to start looking; the exchange on the slot decides who owns it, so relaxed
  // order is enough.
  std::atomic<uint32_t> next_{0};
};

// Constant-initialised: no guard on the lookup of every call.
constinit Registry theRegistry;

Registry& registry() { return theRegistry; }

// A record the filter hands over: its own object, valid during the call,
// passed on as it is.
template <typename Record>
const Record& record_at(intptr_t address) {
  return *reinterpret_cast<const Record*>(address);
}

}  // namespace

// The output routines. Each finds its stream by user1, which follows the
// routine's own arguments, and passes the call on to the receiver. What the
// receiver throws is caught here, before it can reach the filter's frames
// (built without exceptions): the stream keeps it, passes nothing more on,
// and answers stop to every break, so the filter's entry returns and the
// stream rethrows it there.
struct Routines {
  // Null for an unknown handle and also once an exception is pending, which turns every later
  // routine call of that filter entry into a no-op.
  static Stream* at(intptr_t user1) {
    Stream* s = registry().find(user1);
    return s != nullptr && !s->pending_ ? s : nullptr;
  }

  template <typename Call>
  static void guarded(Stream* s, Call call) {
    try {
      call();
    } catch (...) {
      s->pending_ = std::current_exception();
    }
  }

  static intptr_t brk(intptr_t code, intptr_t, intptr_t u1, intptr_t, intptr_t, intptr_t) {
    Stream* s = at(u1);
    if (s == nullptr) return SOStop;
    // Stays true if on_break throws before answering.
    bool stop = true;
    guarded(s, [&] { stop = s->receiver_.on_break(static_cast<int>(code)); });
    if (s->pending_) return SOStop;
    // Only an agreed stop at BreakEnd ends the sheet. A stop at BreakCell merely pauses it, and
    // the next read goes on with the following cell.
    if (stop && code == BreakEnd) s->ended_ = true;
    return stop ? SOStop : 0;
  }
  static intptr_t data_cell(intptr_t rec, intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] { s->receiver_.data_cell(record_at<VwDataCellRecord>(rec)); });
    return 0;
  }
  // With four arguments of its own, this routine gets user1 fifth; columns_begin, with none, gets
  // it first. A wrong position would look up some other value as the handle.
  static intptr_t text_cell(intptr_t rec, intptr_t len, intptr_t chars, intptr_t more, intptr_t u1,
                            intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] {
        s->receiver_.text_cell(record_at<VwTextCellRecord>(rec),
                               reinterpret_cast<const char*>(chars), static_cast<size_t>(len),
                               more != 0);
      });
    return 0;
  }
  static intptr_t more_text(intptr_t len, intptr_t chars, intptr_t more, intptr_t u1, intptr_t,
                            intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] {
        s->receiver_.more_text(reinterpret_cast<const char*>(chars), static_cast<size_t>(len),
                               more != 0);
      });
    return 0;
  }
  static intptr_t columns_begin(intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1)) guarded(s, [&] { s->receiver_.columns_begin(); });
    return 0;
  }
  static intptr_t column_info(intptr_t rec, intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] { s->receiver_.column_info(record_at<VwColumnInfoRecord>(rec)); });
    return 0;
  }
  static intptr_t columns_end(intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1)) guarded(s, [&] { s->receiver_.columns_end(); });
    return 0;
  }
  static intptr_t section_kind(intptr_t kind, intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1)) guarded(s, [&] { s->receiver_.section_kind(kind); });
    return 0;
  }
  static intptr_t date_base(intptr_t day, intptr_t one, intptr_t u1, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1)) guarded(s, [&] { s->receiver_.date_base(day, one); });
    return 0;
  }
  static intptr_t query(intptr_t item, intptr_t range, intptr_t u1, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] {
        // Without an answer the record keeps what the filter put there, column 0 to the last, so
        // every column is delivered.
        if (std::optional<VwRangeRecord> answer = s->receiver_.column_range(item))
          std::memcpy(reinterpret_cast<void*>(range), &*answer, sizeof *answer);
      });
    return 0;
  }
  static intptr_t save_page(intptr_t page, intptr_t u1, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (Stream* s = at(u1))
      guarded(s, [&] {
        s->pages_->save(reinterpret_cast<const uint32_t*>(page));
        // The store numbers pages in order of arrival, so the page just saved is size() - 1: the
        // first one is reported as 0.
        s->receiver_.table_page_saved(static_cast<uint32_t>(s->pages_->size() - 1));
      });
    return 0;
  }
  static intptr_t load_page(intptr_t number, intptr_t page, intptr_t u1, intptr_t, intptr_t,
                            intptr_t) {
    Stream* s = at(u1);
    if (s == nullptr) return static_cast<intptr_t>(SO_LOAD_FAILED);
    uint32_t n = static_cast<uint32_t>(number);
    // Stays false if load throws, so the filter sees a failure. If only the receiver throws
    // afterwards, the page is already copied and the answer is still 0.
    bool ok = false;
    guarded(s, [&] {
      ok = s->pages_->load(n, reinterpret_cast<uint32_t*>(page));
      if (!ok) [[unlikely]]
        note_failed_load(s, n);
      s->receiver_.table_page_loaded(n, ok);
    });
    return ok ? 0 : static_cast<intptr_t>(SO_LOAD_FAILED);
  }
  [[gnu::cold, gnu::noinline]] static void note_failed_load(Stream* s, uint32_t n) {
    s->file_.note_damage({.kind = Damage::PageLoadFailed, .page = n});
  }
};

// The registry keeps the address of this object, so it must stay where it is until the destructor
// runs. A null pages argument selects a fresh PageStore.
Stream::Stream(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver,
               std::unique_ptr<PageStore> pages)
    : filter_(std::move(filter)),
      file_(file),
      receiver_(receiver),
      pages_(pages ? std::move(pages) : std::make_unique<PageStore>()) {
  handle_ = registry().add(this);
  block_ = filter_->alloc_proc();
  // The destructor does not run when a constructor throws, so each failure path undoes by hand
  // what was done so far.
  if (block_ == nullptr) {
    registry().remove(handle_);
    throw std::bad_alloc();
  }
  filter_->set_user(handle_, 0, block_);
  filter_->local_up(file_.vw(), &wrapper_, block_);
  if (wrapper_ == nullptr) {
    registry().remove(handle_);
    filter_->free_proc(block_);
    throw std::bad_alloc();
  }
  // Must follow local_up, which resets every routine slot.
  install_routines();
}

Stream::~Stream() {
  filter_->stream_close(block_);
  // Null after a failed rewrap, when there is nothing to release. The wrapper lives inside the
  // block, so it goes before free_proc.
  if (wrapper_ != nullptr) {
    VwBlockFile* unwrapped = nullptr;
    filter_->local_down(wrapper_, &unwrapped);
  }
  filter_->free_proc(block_);
  registry().remove(handle_);
}

void Stream::install_routines() {
  struct Entry {
    int16_t id;
    SoRoutine routine;
  };
  const Entry entries[] = {
      {SO_BREAK, &Routines::brk},
      {SO_DATA_CELL, &Routines::data_cell},
      {SO_TEXT_CELL, &Routines::text_cell},
      {SO_MORE_TEXT, &Routines::more_text},
      {SO_COLUMNS_BEGIN, &Routines::columns_begin},
      {SO_COLUMN_INFO, &Routines::column_info},
      {SO_COLUMNS_END, &Routines::columns_end},
      {SO_SECTION_KIND, &Routines::section_kind},
      {SO_DATE_BASE, &Routines::date_base},
      {SO_QUERY, &Routines::query},
      {SO_SAVE_TABLE_PAGE, &Routines::save_page},
      {SO_LOAD_TABLE_PAGE, &Routines::load_page},
  };
  for (const Entry& e : entries) filter_->set_so_rtn(e.id, e.routine, block_);
}

void Stream::rethrow_pending() {
  if (!pending_) return;
  // Cleared before the throw; otherwise at() would keep ignoring the filter's calls and the stream
  // could not be used again.
  std::exception_ptr thrown = std::exchange(pending_, nullptr);
  ended_ = false;
  std::rethrow_exception(thrown);
}

int32_t Stream::open(uint16_t typeId, FileInfo* info) {
  // The filter numbers the pages of a new index build from 0, so pages of an earlier open would
  // shift every number.
  pages_->clear();
  ended_ = false;
  int32_t result = filter_->stream_open(wrapper_, typeId, info, block_);
  rethrow_pending();
  return result;
}

int32_t Stream::section() {
  int32_t result = filter_->stream_section(wrapper_, block_);
  rethrow_pending();
  return result;
}

// The result is 0 both for a pause after a cell and for the end; ended_ tells them apart, so it is
// reset first.
int32_t Stream::read() {
  ended_ = false;
  int32_t result = filter_->stream_read(wrapper_, block_);
  rethrow_pending();
  return result;
}

// Copies the reading position only, not the saved pages. It is meaningful once section has run.
FcsSave Stream::save() const {
  FcsSave pos;
  filter_->get_data(&pos, block_);
  return pos;
}

void Stream::restore(const FcsSave& pos) {
  filter_->set_data(&pos, block_);
  // The restored position may lie before the end already reached.
  ended_ = false;
}

void Stream::rewrap() {
  VwBlockFile* unwrapped = nullptr;
  filter_->local_down(wrapper_, &unwrapped);
  // If wrapping fails, the destructor must not release the old wrapper a second time.
  wrapper_ = nullptr;
  filter_->local_up(file_.vw(), &wrapper_, block_);
  if (wrapper_ == nullptr) throw std::bad_alloc();
  // local_up dropped the routines but not the user values, so the handle need not be set again.
  install_routines();
}

// Needs no handle and no routines, because opening calls no output routine. An empty result means
// another format; lack of memory throws.
std::optional<std::string> identify(Filter& filter, BlockFile& file) {
  FcsProc* block = filter.alloc_proc();
  if (block == nullptr) throw std::bad_alloc();
  VwCharFile* wrapper = nullptr;
  filter.local_up(file.vw(), &wrapper, block);
  std::optional<std::string> name;
  if (wrapper != nullptr) {
    FileInfo info{};
    // The filter writes the name whatever the result, so only the 0 shows that the file was
    // accepted.
    if (filter.stream_open(wrapper, FCS_FILE_TYPE_ID, &info, block) == 0)
      name.emplace(info.formatName, strnlen(info.formatName, sizeof info.formatName));
    filter.stream_close(block);
    VwBlockFile* unwrapped = nullptr;
    filter.local_down(wrapper, &unwrapped);
  }
  filter.free_proc(block);
  // Thrown only now, after the block has been freed.
  if (wrapper == nullptr) throw std::bad_alloc();
  return name;
}

// Returns false if the file is not accepted. A receiver that stops at every break gets three cells
// in four reads, the last one reporting BreakEnd; one that stops only at BreakEnd gets them in
// one. What the receiver throws reaches the caller.
bool read_sheet(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver) {
  Stream stream(std::move(filter), file, receiver);
  if (stream.open() != 0) return false;
  stream.section();
  while (!stream.at_end()) stream.read();
  return true;
}

}  // namespace fcshost
