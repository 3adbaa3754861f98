// Where a sheet comes from: a path, bytes or a stream made into a host file,
// within the size limits every front end keeps, and why the filter refuses
// a file.
#pragma once

#include <fcshost/host.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fcssheet {

// The most read from an input that is not a regular file (standard input,
// a fifo, a device, a Python file object): the filter must be able to seek,
// so such an input is held whole, in memory or in a temporary file.
constexpr uint64_t kStreamLimit = uint64_t{256} << 20;
// Inputs up to this size are read into memory by default: the filter reads
// a cell at a time, each through a seek and a read of the host file, which
// cost no system call there.
constexpr off_t kInMemoryUpTo = off_t{64} << 20;
// What is read of a stream before the filter is asked whether it is a
// sheet: the header and more.
constexpr size_t kHeaderBytes = 4096;

// ---- Refusals -------------------------------------------------------------

// A source's name as messages and pages show it, on one line: a control
// byte as \n, \r, \t or \xNN, and a backslash as \\.
std::string shown(std::string_view name);

// Why the filter refused a file, from the damage its host file noted while
// the filter opened it: a read that failed, a file that holds the format
// mark but ends before the sheet begins, else another format (an empty
// file among them).
enum class Refusal { NotASheet, CutBeforeSheet, Unreadable };
Refusal refusal_of(const fcshost::Damage& damage);
// "not a First Choice spreadsheet", "empty", "the file ends after 300
// bytes, before the sheet begins", or the read error ("read error (...) at
// byte 512").
std::string refusal_message(const fcshost::Damage& damage);

// The filter refused the file; what() is refusal_message().
class Refused : public std::runtime_error {
 public:
  explicit Refused(const fcshost::Damage& damage);
  Refusal reason() const { return reason_; }
  const fcshost::Damage& damage() const { return damage_; }

 private:
  Refusal reason_;
  fcshost::Damage damage_;
};

// Refused as a file of another format (a batch counts it as skipped, not
// failed).
class NotASheet : public Refused {
 public:
  explicit NotASheet(const fcshost::Damage& damage = {}) : Refused(damage) {}
};

// Throws the Refused (NotASheet for another format) that the damage of a
// refused open gives.
[[noreturn]] void throw_refused(const fcshost::Damage& damage);

// ---- Sources --------------------------------------------------------------

// A source that cannot be opened or read: what() is "cannot ACTION: REASON"
// ("cannot open: No such file or directory"); error() is the errno.
class SourceError : public std::runtime_error {
 public:
  SourceError(std::string action, std::string reason, int error);
  int error() const { return error_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
  int error_;
};

// Where a stream beyond the memory bound is kept while it is read: a file
// without a name in `directory` where its file system has them (O_TMPFILE),
// else a file created from a pattern ending in XXXXXX there, removed as
// soon as the host file has it open. The defaults: $TMPDIR (else /tmp),
// mkostemp and unlink; fcsview registers a named file to remove it on a
// signal.
struct Spool {
  std::function<std::string()> directory;
  std::function<int(std::string& pattern)> create;  // the descriptor, or -1 with errno set
  std::function<void(const std::string& path)> remove;
};

struct SourceOptions {
  off_t inMemoryUpTo = kInMemoryUpTo;
  Spool spool;
};

enum class InputUse { Convert, Identify };

// Reads up to `n` bytes of a stream into `to`: the count, 0 at its end.
// Throws on failure.
using ReadSome = std::function<size_t(uint8_t* to, size_t n)>;

// The host file of an input: a path, or "-" for standard input. A regular
// file is read from disk when it is larger than options.inMemoryUpTo bytes,
// when it is only identified and when its first bytes are no sheet's
// (sheet_room 0: nothing more of it is read), else into memory; one larger
// than the room of its header is refused. Any other input is read as a
// stream (see open_stream). Throws SourceError, and Refused as open_stream
// does.
std::unique_ptr<fcshost::BlockFile> open_source(
    const std::string& input, InputUse use = InputUse::Convert,
    const std::shared_ptr<fcshost::Filter>& filter = nullptr, const SourceOptions& options = {});

// A stream read as it comes, up to kStreamLimit bytes and the room of its
// header (sheet_room; refused past either): in memory up to
// options.inMemoryUpTo, in a removed temporary file beyond. Reading stops
// at a header that is no sheet's (what an endless device gives): a
// conversion given the filter then throws NotASheet, else the header's
// file is returned. Given the filter, identifying stops too at a header
// the filter refuses; without it, identifying reads only the first
// kHeaderBytes. `name` is the host file's path.
std::unique_ptr<fcshost::BlockFile> open_stream(
    const ReadSome& read, const std::string& name, InputUse use = InputUse::Convert,
    const std::shared_ptr<fcshost::Filter>& filter = nullptr, const SourceOptions& options = {});

// ---- What the first bytes say -----------------------------------------------

// What is read of a file before anything else: the 512-byte header and the
// framing of the column records behind it.
constexpr size_t kHeadBytes = 514;
// What a sheet's file may hold behind the farthest byte its header lets
// the filter read: padding to a disk's cluster or an archive's record
// (fcs::layout::kTrailingRoom).
constexpr uint64_t kTrailingRoom = uint64_t{1} << 20;

// How many bytes a file that begins with `head` (its first kHeadBytes, or
// the whole of a shorter file) can hold and be a First Choice spreadsheet,
// damaged or not. 0 when it is none whatever follows: it neither carries
// the format mark nor frames a body at byte 512 (the checker takes no
// other file for a sheet). With the mark, the farthest its header's counts
// let the filter read and kTrailingRoom; without it (a header whose mark
// is lost may have lost its counts too), the farthest the filter reads at
// all and kTrailingRoom (fcs/reach.h).
uint64_t sheet_room(std::span<const uint8_t> head);

// The first `n` bytes of `file` (fewer when it is shorter or a read
// fails), read through its file object, which is put back where it stood
// with the damage it had noted.
std::vector<uint8_t> first_bytes(fcshost::BlockFile& file, size_t n);

// The refusal of a file of `size` bytes (a stream: of more than `size`)
// beyond the `room` of its header: SourceError, EFBIG, "cannot read: the
// file holds 5000000 bytes, more than any sheet with its header (1082000
// at most)".
[[noreturn]] void refuse_beyond_room(uint64_t size, uint64_t room, bool stream = false);

// ---- Identifying ----------------------------------------------------------

// The format mark, 0x0C 'J' 'E' 'D' at byte 8 of the header.
constexpr size_t kMarkOffset = 8;
// Whether the first bytes of a file carry the format mark: such a file is
// a First Choice spreadsheet, damaged or not, whatever its body holds.
bool carries_mark(std::span<const uint8_t> head);

// Why the filter refuses a file that is a First Choice spreadsheet all the
// same: its header carries the mark ("the file ends after 300 bytes,
// before the sheet begins", "the framing at byte 512 is 00 00, not 00 FA"),
// or the mark is lost and the checker finds a sheet's body behind it ("the
// magic is 0C 4A 45 64, not 0C 4A 45 44"). nullopt for another format, an
// empty file or a read that failed.
std::optional<std::string> refused_sheet(fcshost::BlockFile& file);

// Whether a file is a First Choice spreadsheet, and its description in the
// manner of file(1): the format name the filter gives, or why not ("empty",
// "not a First Choice spreadsheet", a read error); for a sheet, what the
// header declares and the size. A sheet the filter refuses as it stands is
// accepted as damaged (see refused_sheet): the checker and the conversion
// take it for a sheet too.
struct Identity {
  bool accepted = false;  // a First Choice spreadsheet, damaged or not
  std::string description;
  unsigned version = 0;    // header byte 30
  int32_t lastColumn = 0;  // the last column and row the header declares
  int32_t lastRow = 0;
  uint64_t size = 0;     // in bytes
  bool damaged = false;  // the filter refuses it as it stands
  std::string damage;    // why, when damaged
};
Identity identify(fcshost::Filter& filter, fcshost::BlockFile& file);
// The same of an input opened with open_source; a source error is the
// description of a file not accepted.
Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input,
                  const SourceOptions& options = {});

}  // namespace fcssheet
