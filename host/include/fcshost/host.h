// fcshost - the reference host (libfcshost): the layer that stands where a
// document viewer would. It loads the filter (dlopen + VwGetRtns), supplies
// VwBlockFile objects over files and memory, installs the output routines
// and dispatches them to a Receiver, and keeps the position-table pages the
// filter hands over.
//
// A whole sheet in a few lines:
//
//   auto filter = fcshost::Filter::load(fcshost::Filter::default_library_path());
//   auto file = fcshost::BlockFile::open_path("budget.SS");
//   MyReceiver cells;                           // overrides data_cell, text_cell
//   bool accepted = fcshost::read_sheet(filter, *file, cells);
//
// Hosts see only <fcsfilter.h>; nothing here reaches into the filter.

#pragma once

#include <fcsfilter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Marks the classes and functions of the interface. libfcshost is a static
// library built with hidden names: they stay inside the program or shared
// object that links it, and export nothing from there.
#define FCSHOST_API

namespace fcshost {

// ---- File objects ---------------------------------------------------------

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
class FCSHOST_API BlockFile : protected VwBlockFile {
 public:
  // Over a file on disk; nullptr (and errno set) when it cannot be opened.
  static std::unique_ptr<BlockFile> open_path(const std::string& path);
  // Over bytes in memory. `name` is its path for sibling opens.
  static std::unique_ptr<BlockFile> from_memory(std::vector<uint8_t> bytes, std::string name = {});
  // Over the first `size` bytes of a buffer it takes over: a file read
  // into memory whose size was known, with nothing zero-filled or copied.
  static std::unique_ptr<BlockFile> from_buffer(std::unique_ptr<uint8_t[]> bytes, size_t size,
                                                std::string name = {});
  // The BlockFile behind a VwBlockFile that this library made.
  static BlockFile* from_vw(VwBlockFile* file);

  virtual ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  VwBlockFile* vw() { return this; }

  const std::string& path() const { return path_; }
  uint32_t position() const { return pos_; }
  // The first damage seen since the file was made or clear_damage().
  const Damage& damage() const { return damage_; }
  void note_damage(const Damage& d);  // kept only when it is the first
  void clear_damage() { damage_ = {}; }
  uint64_t size() const;
  // A memory file's bytes, as its read gives them (a null span for a file
  // on disk, and for one whose read operation is another's).
  std::span<const uint8_t> memory() const {
    return disk_ || !open_ || read != &op_read_memory ? std::span<const uint8_t>{}
                                                      : std::span<const uint8_t>{data_, size_};
  }

  // Another file that sibling opens of this memory file (and of the files
  // it opens) can find, by its full path.
  void add_memory_file(const std::string& path, std::vector<uint8_t> bytes);

  // Closes a disk file's descriptor or lets go of the bytes; later reads
  // fail. The close operation does this, and frees files made by the open
  // operation.
  void close();

 protected:
  // A memory file, for classes that watch or change the operations: they
  // replace the slots of the VwBlockFile base and call these from theirs.
  BlockFile(std::vector<uint8_t> bytes, std::string name);

  static int32_t op_close(VwBlockFile* self);
  static int32_t op_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got);
  // The read operation of a plain memory file (from_memory and the memory
  // files it opens): a read within the bytes is a copy without a call; all
  // else goes to op_read.
  static int32_t op_read_memory(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got);
  // The uncommon cases of op_read_memory and op_seek, out of their way.
  [[gnu::noinline]] static int32_t read_elsewhere(VwBlockFile* self, void* dest, uint16_t count,
                                                  uint32_t* got);
  [[gnu::noinline]] static int32_t seek_elsewhere(VwBlockFile* self, uint16_t whence,
                                                  int32_t offset);
  [[gnu::noinline]] static int32_t copy_out(BlockFile* f, void* dest, size_t n, uint32_t* got);
  static int32_t op_seek(VwBlockFile* self, uint16_t whence, int32_t offset);
  static int32_t op_tell(VwBlockFile* self, uint32_t* pos);
  static int32_t op_open(VwBlockFile* self, VwBlockFile** made, uint16_t specKind, const void* spec,
                         int32_t one);

  // Where the bytes come from: up to `n` bytes at `offset` into `dest`; the
  // count copied (0 at or past the end), or -1 with errno set. Called from
  // inside the filter: an override must not throw.
  virtual ssize_t read_at(void* dest, size_t n, uint64_t offset);

  void set_position(uint32_t pos) { pos_ = pos; }

 private:
  struct Directory;  // memory files by path, shared by a family of files
  BlockFile();

  std::unique_ptr<BlockFile> open_sibling(const std::string& path);
  // Notes a failed read (errno `error`) or, with 0, a read at or past the
  // end, at the position.
  [[gnu::cold]] void note_read_damage(int error);

  // A memory file reads data_[0, size_); `bytes_` keeps them alive.
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  bool disk_ = false;
  bool open_ = false;
  bool madeByOpen_ = false;  // freed by its close operation
  uint32_t pos_ = 0;
  std::shared_ptr<const void> bytes_;
  std::shared_ptr<Directory> dir_;
  std::string path_;
  Damage damage_;
};

// ---- The filter -----------------------------------------------------------

// The filter's entry table, fetched with VwGetRtns (19 slots).
class FCSHOST_API Filter {
 public:
  using GetRtns = void (*)(VwRoutine*, uint16_t);

  // dlopen the library at `path` (RTLD_NOW | RTLD_LOCAL) and fetch its table.
  // Throws std::runtime_error with dlerror's text on failure (also for an
  // empty path: no filter was found).
  static std::shared_ptr<Filter> load(const std::string& path);
  // A filter linked into the program: its table from `getRtns` (VwGetRtns).
  static std::shared_ptr<Filter> from_entry_point(GetRtns getRtns);
  // Where a viewer finds the filter by default: libfcsfilter.so.1 beside the
  // running executable, then in the library directory of its prefix
  // (bin/../lib), then beside the program or shared object this code is
  // linked into, then where the dynamic loader finds it for that object
  // (LD_LIBRARY_PATH, its run path, the loader's cache). Empty when none
  // exists.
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
  const std::string& path() const { return path_; }  // empty when linked in

 private:
  Filter() = default;
  static std::shared_ptr<Filter> from_entry(GetRtns getRtns, void* handle, std::string path);
  void* handle_ = nullptr;  // dlopen handle; nullptr for the linked library
  std::string path_;
  VwRoutine table_[VW_ENTRY_COUNT] = {};
};

// ---- What the host receives -----------------------------------------------

// The output routines, as virtual calls. Defaults do nothing; on_break's
// default answers stop only at BreakEnd, so one read() delivers the rest of
// the sheet. An override may throw: the stream then answers stop to the
// filter, passes nothing more on, and rethrows the exception from the call
// (open, section, read) once the filter has returned. No exception crosses
// the filter's frames.
class FCSHOST_API Receiver {
 public:
  virtual ~Receiver() = default;
  virtual void section_kind(intptr_t /*kind*/) {}
  virtual void date_base(intptr_t /*julianDay*/, intptr_t /*one*/) {}
  virtual void columns_begin() {}
  virtual void column_info(const VwColumnInfoRecord& /*rec*/) {}
  virtual void columns_end() {}
  virtual void data_cell(const VwDataCellRecord& /*rec*/) {}
  // A text in pieces: text_cell with the first piece, more_text for the rest.
  virtual void text_cell(const VwTextCellRecord& /*rec*/, const char* /*chars*/, size_t /*len*/,
                         bool /*more*/) {}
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
// kept once. A load is an index into the numbering and a copy; a table too
// large to index page by page (a huge declared sheet, mostly empty) is kept
// as runs of numbers that share one content, so a million empty pages cost
// one page and one run.
class FCSHOST_API PageStore {
 public:
  PageStore();
  virtual ~PageStore();
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

  virtual void clear();               // a new index build numbers from 0
  void save(const uint32_t* page64);  // becomes page number size()
  // Copies page `number` out. false for an unknown page; the destination
  // is then untouched.
  virtual bool load(uint32_t number, uint32_t* page64);

  size_t size() const;      // pages numbered so far
  size_t distinct() const;  // distinct contents kept
  size_t bytes() const;     // memory held, roughly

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
// the stream. `pages` replaces the stream's own page store.
//
// What the receiver throws comes out of open(), section() or read() after
// the filter has returned (see Receiver); the stream stays usable.
class FCSHOST_API Stream {
 public:
  Stream(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver,
         std::unique_ptr<PageStore> pages = nullptr);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // VwStreamOpen (0 accepted, -2 another type). Clears the page store.
  int32_t open(uint16_t typeId = FCS_FILE_TYPE_ID, FileInfo* info = nullptr);
  int32_t section();
  int32_t read();
  FcsSave save() const;              // VwGetData
  void restore(const FcsSave& pos);  // VwSetData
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
  PageStore& pages() { return *pages_; }
  BlockFile& file() const { return file_; }
  Receiver& receiver() const { return receiver_; }
  const Filter& filter() const { return *filter_; }
  uint32_t handle() const { return handle_; }

 private:
  friend struct Routines;
  void install_routines();
  void rethrow_pending();

  std::shared_ptr<Filter> filter_;
  BlockFile& file_;
  Receiver& receiver_;
  FcsProc* block_ = nullptr;
  VwCharFile* wrapper_ = nullptr;
  std::unique_ptr<PageStore> pages_;
  std::exception_ptr pending_;  // thrown by the receiver, not yet rethrown
  uint32_t handle_ = 0;
  bool ended_ = false;
};

// Identify a file the way a viewer would: the format name VwStreamOpen
// writes when it accepts the file as FCS_FILE_TYPE_ID, else nullopt. Only
// the header is read.
FCSHOST_API std::optional<std::string> identify(Filter& filter, BlockFile& file);

// Opens a stream on `file` and reads the whole sheet into `receiver` (whose
// on_break should answer stop at BreakEnd only, as the default does). false
// when the filter does not accept the file.
FCSHOST_API bool read_sheet(std::shared_ptr<Filter> filter, BlockFile& file, Receiver& receiver);

}  // namespace fcshost
