// fcshost - the reference host: the layer that stands where a document viewer
// would. It loads the filter (dlopen + VwGetRtns, or the linked library),
// supplies VwBlockFile objects over files and memory, installs the output
// routines and dispatches them to a Receiver, and keeps the position-table
// pages the filter hands over.
//
// Hosts see only <fcsfilter.h>; nothing here reaches into the filter.

#pragma once

#include <fcsfilter.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fcshost {

// ---- File objects ---------------------------------------------------------

// Fault injection for tests. Call indices count from 1 per operation kind
// (read, seek, tell, open); 0 means never.
struct FaultPlan {
  uint32_t maxReadBytes = 0;  // short reads: deliver at most this many (0: no cap)
  uint32_t failReadAt = 0;    // the Nth read answers failure
  uint32_t failSeekAt = 0;
  uint32_t failTellAt = 0;
  uint32_t failOpenAt = 0;
  bool failFromThenOn = false;  // a failing operation keeps failing from N on
  // The count a failing read stores; unset leaves the caller's count as it was.
  std::optional<uint32_t> countOnFailedRead = 0u;
};

// One host file operation the filter asked for, for tests that check the
// exact sequence (read sizes, seeks, tells).
struct FileOp {
  enum Kind : uint8_t { Read, Seek, Tell, Open, Close } kind;
  uint32_t a = 0;  // Read: count asked; Seek: whence; Open: spec kind
  int64_t b = 0;   // Read: bytes delivered; Seek: offset; Tell: position told
  bool ok = true;  // what the operation answered: true for 0
  std::string name = {};  // Open: the path it tried (resolved), empty if refused early

  bool operator==(const FileOp&) const = default;
};

// Damage a host file object saw while the filter read it: the file held
// less than the sheet claims, or a read or a page load failed. The filter
// does not report it (a missing byte is an empty cell to it), so the host
// notes it. A well-formed sheet never shows any: the filter reads no byte
// beyond its last structure, so no read of it starts at or past the end.
struct Damage {
  enum Kind : uint8_t {
    None,
    PastEnd,         // a read started at or past the end of the file
    ReadFailed,      // a read failed; `error` holds its errno
    PageLoadFailed,  // SOLoadTablePage answered failure for page `page`
  };
  Kind kind = None;
  uint64_t offset = 0;    // PastEnd, ReadFailed: where the read started
  uint64_t fileSize = 0;  // PastEnd, ReadFailed: the file's size then
  int error = 0;          // ReadFailed: errno (EIO for an injected failure)
  uint32_t page = 0;      // PageLoadFailed: the page number asked for

  explicit operator bool() const { return kind != None; }
  bool operator==(const Damage&) const = default;
};

// A host file object over a file on disk or bytes in memory. It is a
// VwBlockFile (its base), so vw() can go to the filter and from_vw() gives
// the BlockFile back.
//
// Operations: read delivers up to `count` bytes from the position (fewer at
// the end, 0 past it); seek takes whence 0 (start), 1 (current) or 2 (end)
// and refuses a negative target; tell reports the position. Positions are
// 32-bit as the interface gives them.
//
// The open operation: spec kind 1 opens the name as given, a relative name
// against the directory of this file; spec kind 9 opens the record's base
// name in the directory of this file and refuses a base name that is empty,
// "." or "..", or has a directory part ('/', '\\' or ':'). A memory file
// opens only names registered with add_memory_file (shared with the files
// it opens); a disk file opens from disk. The file made belongs to whoever
// asked for it: its close operation frees it.
class BlockFile : private VwBlockFile {
 public:
  // Over a file on disk; nullptr (and errno set) when it cannot be opened.
  static std::unique_ptr<BlockFile> open_path(const std::string& path);
  // Over bytes in memory. `name` is its path for sibling opens.
  static std::unique_ptr<BlockFile> from_memory(std::vector<uint8_t> bytes,
                                                std::string name = {});
  // The BlockFile behind a VwBlockFile that this library made.
  static BlockFile* from_vw(VwBlockFile* file);

  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  VwBlockFile* vw() { return this; }

  void set_faults(const FaultPlan& plan);  // also restarts the call counts
  void record_ops(bool on);                // off by default
  const std::vector<FileOp>& ops() const { return ops_log_; }
  void clear_ops() { ops_log_.clear(); }
  const std::string& path() const { return path_; }
  uint32_t position() const { return pos_; }
  // The first damage seen since the file was made or clear_damage().
  const Damage& damage() const { return damage_; }
  void note_damage(const Damage& d);  // kept only when it is the first
  void clear_damage() { damage_ = {}; }
  uint64_t size() const;

  // Another file that sibling opens of this memory file (and of the files
  // it opens) can find, by its full path.
  void add_memory_file(const std::string& path, std::vector<uint8_t> bytes);

  // Closes a disk file's descriptor; later reads fail. The close operation
  // does this, and frees files made by the open operation.
  void close();

 private:
  struct Directory;  // memory files by path, shared by a family of files
  BlockFile();

  static int32_t op_close(VwBlockFile* self);
  static int32_t op_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got);
  static int32_t op_seek(VwBlockFile* self, uint16_t whence, int32_t offset);
  static int32_t op_tell(VwBlockFile* self, uint32_t* pos);
  static int32_t op_open(VwBlockFile* self, VwBlockFile** made, uint16_t specKind,
                         const void* spec, int32_t one);

  bool fails(uint32_t& calls, uint32_t failAt);
  void log(FileOp op);
  std::unique_ptr<BlockFile> open_sibling(const std::string& path);

  int fd_ = -1;
  std::shared_ptr<const std::vector<uint8_t>> bytes_;  // memory file
  std::shared_ptr<Directory> dir_;
  std::string path_;
  uint32_t pos_ = 0;
  bool madeByOpen_ = false;  // freed by its close operation
  FaultPlan faults_;
  uint32_t reads_ = 0, seeks_ = 0, tells_ = 0, opens_ = 0;
  bool recording_ = false;
  std::vector<FileOp> ops_log_;
  Damage damage_;
};

// ---- The filter -----------------------------------------------------------

// The filter's entry table, fetched with VwGetRtns (19 slots).
class Filter {
 public:
  // dlopen the library at `path` (RTLD_NOW | RTLD_LOCAL) and fetch its table.
  // Throws std::runtime_error with dlerror's text on failure.
  static std::shared_ptr<Filter> load(const std::string& path);
  // The library this program is linked against (for tests). Defined in the
  // target fcshost_linked, which links fcsfilter; fcshost itself never does.
  static std::shared_ptr<Filter> linked();
  // Where a viewer finds the filter by default: libfcsfilter.so.1 beside the
  // running executable, then in ../lib from it (install layout), then in the
  // build tree this library was built in. Empty when none exists.
  static std::string default_library_path();

  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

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

  // An exported name of the library (e.g. "VwFcsOverlayId"), or nullptr.
  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }  // empty for linked()

 private:
  Filter() = default;
  using GetRtns = void (*)(VwRoutine*, uint16_t);
  static std::shared_ptr<Filter> from_entry(GetRtns getRtns, void* handle, std::string path);
  void* handle_ = nullptr;  // dlopen handle; nullptr for the linked library
  std::string path_;
  VwRoutine table_[VW_ENTRY_COUNT] = {};
};

// ---- What the host receives -----------------------------------------------

// The output routines, as virtual calls. Defaults do nothing; on_break's
// default answers stop only at BreakEnd. Calls come from inside the filter:
// an override must not throw.
class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void section_kind(intptr_t /*kind*/) {}
  virtual void date_base(intptr_t /*julianDay*/, intptr_t /*one*/) {}
  virtual void columns_begin() {}
  virtual void column_info(const VwColumnInfoRecord& /*rec*/) {}
  virtual void columns_end() {}
  virtual void data_cell(const VwDataCellRecord& /*rec*/) {}
  // A text in pieces: text_cell with the first piece, more_text for the rest.
  virtual void text_cell(const VwTextCellRecord& /*rec*/, const char* /*chars*/,
                         size_t /*len*/, bool /*more*/) {}
  virtual void more_text(const char* /*chars*/, size_t /*len*/, bool /*more*/) {}
  // true = stop (the host answers SOStop).
  virtual bool on_break(int code) { return code == BreakEnd; }
  // Answer to the query `item` (the filter asks item 1, the column range).
  // nullopt = leave the record unwritten.
  virtual std::optional<VwRangeRecord> column_range(intptr_t /*item*/) { return std::nullopt; }
  // Told after the page store has answered a save or a load.
  virtual void table_page_saved(uint32_t /*number*/) {}
  virtual void table_page_loaded(uint32_t /*number*/, bool /*ok*/) {}
};

// The host's copies of position-table pages. Pages are numbered 0, 1, 2, ...
// in the order of the saves since the last clear(); identical contents are
// kept once, so a table of a million empty pages costs one page and a
// number per page.
class PageStore {
 public:
  PageStore();
  ~PageStore();
  PageStore(PageStore&&) noexcept;
  PageStore& operator=(PageStore&&) noexcept;

  void clear();                        // a new index build numbers from 0
  void save(const uint32_t* page64);   // becomes page number size()
  // Copies page `number` out. false for an unknown page or an injected
  // failure; the destination is then untouched.
  bool load(uint32_t number, uint32_t* page64);
  // The Nth load answers failure (0 never); with `fromThenOn`, every load
  // from the Nth on. Loads are counted from this call and from each clear().
  void fail_load_at(uint32_t n, bool fromThenOn = false);

  size_t size() const;      // pages numbered so far
  size_t distinct() const;  // distinct contents kept
  size_t bytes() const;     // memory held, roughly
  size_t loads() const;     // loads asked for since the last clear

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- One stream -----------------------------------------------------------

// A stream: one block, one wrapped file, routines installed to dispatch to
// `receiver`. user1 carries a registry handle (32 bits cannot hold a
// pointer); the registry is lock-free to read, so streams may run on
// several threads, one thread per stream at a time.
//
// Life: the constructor allocates the block (std::bad_alloc when the filter
// gives none), sets the host values, wraps the file (VwLocalUp) and installs
// the routines; the destructor closes the stream, unwraps the file
// (VwLocalDown) and frees the block. The file and the receiver must outlive
// the stream.
struct StreamOptions {
  uint32_t loadFailAt = 0;   // the Nth SOLoadTablePage answers failure (0 never)
  bool installBreak = true;  // false leaves SOBreak as SODummy
  bool installQuery = true;  // false leaves SOQuery as SODummy
};

class Stream {
 public:
  using Options = StreamOptions;
  Stream(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver,
         Options options = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // VwStreamOpen (0 accepted, -2 another type). Clears the page store.
  int32_t open(uint16_t typeId = FCS_FILE_TYPE_ID, FileInfo* info = nullptr);
  int32_t section();
  int32_t read();
  FcsSave save() const;               // VwGetData
  void restore(const FcsSave& pos);   // VwSetData
  // VwLocalDown then VwLocalUp with a new wrapper, routines installed anew.
  void rewrap();

  // true when the last read() ended with the receiver's stop to BreakEnd
  // (and no restore() came since).
  bool at_end() const { return ended_; }
  // The first damage the file or a page load showed (see Damage); a failed
  // page load is noted on the file.
  const Damage& damage() const { return file_.damage(); }

  FcsProc* block() const { return block_; }
  VwCharFile* wrapper() const { return wrapper_; }
  PageStore& pages() { return pages_; }
  BlockFile& file() const { return file_; }
  Receiver& receiver() const { return receiver_; }
  const Filter& filter() const { return *filter_; }
  uint32_t handle() const { return handle_; }

 private:
  friend struct Routines;
  void install_routines();

  std::shared_ptr<Filter> filter_;
  BlockFile& file_;
  Receiver& receiver_;
  Options options_;
  FcsProc* block_ = nullptr;
  VwCharFile* wrapper_ = nullptr;
  PageStore pages_;
  uint32_t handle_ = 0;
  bool ended_ = false;
};

// Identify a file the way a viewer would: open a stream on it and report
// whether VwStreamOpen accepts it (as FCS_FILE_TYPE_ID).
bool identify(Filter& filter, BlockFile& file);

}  // namespace fcshost
