// fcshost - the reference host: the layer that stands where a document viewer
// would. It loads the filter (dlopen + VwGetRtns, or the linked library),
// supplies VwBlockFile objects over files and memory, installs the output
// routines and dispatches them to a Receiver, and keeps the position-table
// pages the filter hands over.
//
// Hosts see only <fcsfilter.h>; nothing here reaches into the filter.
#pragma once

#include <fcsfilter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcshost {

// ---- File objects ---------------------------------------------------------

// Fault injection for tests. Call indices count from 1 per operation kind;
// 0 means never.
struct FaultPlan {
  uint32_t maxReadBytes = 0;  // short reads: deliver at most this many (0: no cap)
  uint32_t failReadAt = 0;    // the Nth read answers failure
  uint32_t failSeekAt = 0;
  uint32_t failTellAt = 0;
  uint32_t failOpenAt = 0;
  bool failReadFromThenOn = false;  // failReadAt fails every read from N on
};

// One host file operation the filter asked for, for tests that check the
// exact sequence (read sizes, seeks).
struct FileOp {
  enum Kind : uint8_t { Read, Seek, Tell, Open, Close } kind;
  uint32_t a = 0;  // Read: count asked; Seek: whence; Open: spec kind
  int64_t b = 0;   // Read: bytes delivered; Seek: offset; Tell: position
  bool ok = true;
};

// A host file object. The VwBlockFile slots come first, so a BlockFile* can
// be handed to the filter as a VwBlockFile*.
class BlockFile {
 public:
  // Over a file on disk; nullptr (and errno set) when it cannot be opened.
  static std::unique_ptr<BlockFile> open_path(const std::string& path);
  // Over a copy of bytes in memory. `name` is its path for sibling opens.
  static std::unique_ptr<BlockFile> from_memory(std::vector<uint8_t> bytes,
                                                std::string name = {});

  virtual ~BlockFile();
  VwBlockFile* vw();

  void set_faults(const FaultPlan& plan);
  void record_ops(bool on);                 // off by default
  const std::vector<FileOp>& ops() const;
  void clear_ops();
  const std::string& path() const;
  // ...
};

// ---- The filter -----------------------------------------------------------

// The filter's entry table, fetched with VwGetRtns.
class Filter {
 public:
  // dlopen the library at `path` (RTLD_LOCAL) and fetch its table.
  // Throws std::runtime_error with dlerror's text on failure.
  static std::shared_ptr<Filter> load(const std::string& path);
  // The library this program is linked against (for tests).
  static std::shared_ptr<Filter> linked();

  // Typed entries.
  int32_t stream_open(VwCharFile*, uint16_t typeId, void* fileInfo, FcsProc*) const;
  int32_t stream_section(VwCharFile*, FcsProc*) const;
  int32_t stream_read(VwCharFile*, FcsProc*) const;
  int32_t get_info(void* dest, uint16_t item) const;
  void get_data(void* dest24, FcsProc*) const;
  void set_data(const void* src24, FcsProc*) const;
  void local_up(VwBlockFile*, VwCharFile**, FcsProc*) const;
  void local_down(VwCharFile*, VwBlockFile**) const;
  FcsProc* alloc_proc() const;
  void free_proc(FcsProc*) const;
  void set_user(uint32_t, uint32_t, FcsProc*) const;
  void set_so_rtn(int16_t id, SoRoutine, FcsProc*) const;
  void stream_close(FcsProc*) const;
  VwRoutine slot(int i) const;  // raw table slot 0..18
};

// ---- What the host receives -----------------------------------------------

// The output routines, as virtual calls. Defaults do nothing; on_break's
// default answers stop only at BreakEnd.
class Receiver {
 public:
  virtual ~Receiver();
  virtual void section_kind(intptr_t kind) {}
  virtual void date_base(intptr_t julianDay, intptr_t one) {}
  virtual void columns_begin() {}
  virtual void column_info(const VwColumnInfoRecord& rec) {}
  virtual void columns_end() {}
  virtual void data_cell(const VwDataCellRecord& rec) {}
  // A text in pieces: text_cell with the first piece, more_text for the rest.
  virtual void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) {}
  virtual void more_text(const char* chars, size_t len, bool more) {}
  // true = stop (the host answers SOStop).
  virtual bool on_break(int code) { return code == BreakEnd; }
  // Answer to the range query. nullopt = leave the record unwritten.
  virtual std::optional<VwRangeRecord> column_range() { return std::nullopt; }
};

// The host's copies of position-table pages, kept once per distinct content.
class PageStore {
 public:
  void clear();                        // a new index build numbers from 0
  void save(const uint32_t* page64);   // appends page number size()
  bool load(uint32_t number, uint32_t* page64) const;
  size_t size() const;                 // pages numbered so far
  size_t distinct() const;             // distinct contents kept
  size_t bytes() const;                // memory held, roughly
};

// ---- One stream -----------------------------------------------------------

// A stream: one block, one wrapped file, routines installed to dispatch to
// `receiver`. user1 carries a registry handle (32 bits cannot hold a pointer).
class Stream {
 public:
  struct Options {
    uint32_t loadFailAt = 0;          // the Nth SOLoadTablePage answers failure (0 never)
    bool installBreak = true;         // false leaves SOBreak as SODummy
    bool installQuery = true;
  };
  Stream(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver,
         Options options = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int32_t open(uint16_t typeId = FCS_FILE_TYPE_ID, FileInfo* info = nullptr);
  int32_t section();
  int32_t read();
  FcsSave save() const;
  void restore(const FcsSave& pos);
  // VwLocalDown then VwLocalUp with a new wrapper, routines installed anew.
  void rewrap();

  FcsProc* block() const;
  VwCharFile* wrapper() const;
  PageStore& pages();
  // ...
};

// Identify a file the way a viewer would: open a stream on it and report
// whether VwStreamOpen accepts it.
bool identify(Filter& filter, BlockFile& file);

}  // namespace fcshost
