#include <fcscheck/check.h>
#include <fcssheet/checked.h>
#include <fcssheet/damage.h>
#include <fcssheet/source.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fcs/reach.h"

namespace fcssheet {

// Keeps a name on one line when printed. The backslash is doubled so that a real newline (\n) and
// a backslash followed by n (\\n) stay apart. Bytes from 0x80 up pass unchanged, which leaves
// UTF-8 text readable.
std::string shown(std::string_view name) {
  std::string text;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test
    // below.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\t')
      text += "\\t";
    else if (b < 0x20 || b == 0x7F)
      text += fmt::format("\\x{:02X}", b);
    else
      text += c;
  }
  return text;
}

namespace {

constexpr std::string_view kNotASheet = "not a First Choice spreadsheet";
constexpr std::string_view kEmpty = "empty";
// The header's format mark ends here: a file cut shorter is no sheet at all.
constexpr uint64_t kFormatMarkEnd = 12;
constexpr size_t kReadChunk = size_t{1} << 16;

}  // namespace

// ---- Refusals -----------------------------------------------------------------

Refusal refusal_of(const fcshost::Damage& d) {
  if (d.kind == fcshost::Damage::ReadFailed) return Refusal::Unreadable;
  // A file of 11 bytes is not a sheet; one of 12 is a sheet cut short.
  if (d.kind == fcshost::Damage::PastEnd && d.fileSize >= kFormatMarkEnd)
    return Refusal::CutBeforeSheet;
  // Also the answer for a failed page load and for no damage at all.
  return Refusal::NotASheet;
}

std::string refusal_message(const fcshost::Damage& d) {
  switch (refusal_of(d)) {
    case Refusal::Unreadable:
      return damage_entry(d)->event;
    case Refusal::CutBeforeSheet:
      return fmt::format("the file ends after {} bytes, before the sheet begins", d.fileSize);
    case Refusal::NotASheet:
      break;
  }
  // As file(1) says it: the filter's first read found nothing at all.
  if (d.kind == fcshost::Damage::PastEnd && d.fileSize == 0) return std::string(kEmpty);
  return std::string(kNotASheet);
}

Refused::Refused(const fcshost::Damage& damage)
    : std::runtime_error(refusal_message(damage)), reason_(refusal_of(damage)), damage_(damage) {}

void throw_refused(const fcshost::Damage& damage) {
  if (refusal_of(damage) == Refusal::NotASheet) throw NotASheet(damage);
  throw Refused(damage);
}

// The base class is initialized first, so the message is formatted before `reason` is moved from.
SourceError::SourceError(std::string action, std::string reason, int error)
    : std::runtime_error(fmt::format("cannot {}: {}", action, reason)),
      reason_(std::move(reason)),
      error_(error) {}

// ---- Sources ------------------------------------------------------------------

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
  // Negative means nothing to close; open_source relies on it to leave standard input open.
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

[[noreturn]] void cannot(std::string action, int error) {
  throw SourceError(std::move(action), std::strerror(error), error);
}

// The reader returns 0 only at the end of the input, for a request above 0 bytes. It retries when
// a signal interrupts the read and throws on other errors.
ReadSome descriptor_reader(int fd) {
  return [fd](uint8_t* to, size_t n) -> size_t {
    for (;;) {
      const ssize_t got = read(fd, to, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) cannot("read", errno);
    }
  };
}

// Appends what `read` gives to `bytes` until they hold `upTo` bytes or the
// input ends. Returns whether it ended.
bool read_into(const ReadSome& read, std::vector<uint8_t>& bytes, size_t upTo) {
  while (bytes.size() < upTo) {
    const size_t old = bytes.size();
    // Grows a chunk at a time, so memory follows what arrives and not `upTo`. For 100000 bytes the
    // first request is for 65536 and, once that is filled, the next for 34464.
    bytes.resize(std::min(upTo, old + kReadChunk));
    size_t n = 0;
    try {
      n = read(bytes.data() + old, bytes.size() - old);
    } catch (...) {
      // Takes back the bytes added for this read, so that `bytes` holds input only.
      bytes.resize(old);
      throw;
    }
    bytes.resize(old + n);
    if (n == 0) return true;
  }
  // The input may end right here too; only a further read would tell.
  return false;
}

// A regular file of `size` bytes (as fstat gave it, at most `upTo`) whose
// first bytes `head` are read already, read in place: into a buffer of
// that size, neither zero-filled nor copied again, and one read more to
// see the end. A file that holds more than its size (as /proc's files do,
// which say 0) or grew since: what came is copied into a vector and the
// rest read as a stream's.
std::unique_ptr<fcshost::BlockFile> read_file(int fd, size_t size, size_t upTo,
                                              const std::string& name, std::vector<uint8_t> head) {
  const ReadSome read = descriptor_reader(fd);
  if (head.size() > size) {
    head.resize(std::min(head.size(), upTo));
    read_into(read, head, upTo);
    return fcshost::BlockFile::from_memory(std::move(head), name);
  }
  // new[] without an initializer leaves the bytes as they are (the web
  // build's library has no make_unique_for_overwrite).
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  std::copy(head.begin(), head.end(), buffer.get());
  size_t got = head.size();
  head = {};
  while (got < size) {
    const size_t n = read(buffer.get() + got, size - got);
    if (n == 0) return fcshost::BlockFile::from_buffer(std::move(buffer), got, name);
    got += n;
  }
  uint8_t more[4096];
  const size_t extra = read(more, sizeof more);
  if (extra == 0) return fcshost::BlockFile::from_buffer(std::move(buffer), size, name);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + extra + kReadChunk);
  bytes.insert(bytes.end(), buffer.get(), buffer.get() + size);
  buffer.reset();
  bytes.insert(bytes.end(), more, more + std::min(extra, upTo > size ? upTo - size : 0));
  read_into(read, bytes, upTo);
  return fcshost::BlockFile::from_memory(std::move(bytes), name);
}

// A stream past the most held of one, or past the room of its header.
[[noreturn]] void refuse_stream(uint64_t room) {
  if (room < kStreamLimit) refuse_beyond_room(room, room, true);
  throw SourceError("read",
                    fmt::format("more than {} MiB, the most read from standard input, a fifo "
                                "or a device; save it to a file and name that",
                                kStreamLimit >> 20),
                    EFBIG);
}

std::string spool_directory(const Spool& spool) {
  if (spool.directory) return spool.directory();
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

void write_all(int fd, const uint8_t* data, size_t size, const std::string& directory) {
  // write may take fewer bytes than asked, so the rest is offered again.
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot("spool the input to " + directory, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Whether the filter accepts the file; `refusal` is set when it does not.
bool accepts(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
             fcshost::Damage& refusal) {
  // The stream is only opened and no cell is read, which is why open_stream can ask this of the
  // header bytes alone.
  fcshost::Receiver quiet;
  fcshost::Stream stream(filter, file, quiet);
  FileInfo info{};
  if (stream.open(FCS_FILE_TYPE_ID, &info) == 0) return true;
  refusal = stream.damage();
  return false;
}

// A stream past its first bytes: those and the rest go to a temporary
// file. Where the file system has unnamed files (O_TMPFILE) it has no
// name and is opened again through /proc/self/fd: nothing of it outlives
// the process, SIGKILL included. Elsewhere a named file, removed as soon
// as the host file has it open.
std::unique_ptr<fcshost::BlockFile> spool(const ReadSome& read, std::vector<uint8_t>& bytes,
                                          const Spool& options, uint64_t room) {
  const std::string directory = spool_directory(options);
  std::string path;
  Descriptor out;
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) == 0) {
    out.fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out.fd >= 0) path = "/proc/self/fd/" + std::to_string(out.fd);
  }
#endif
  const bool named = out.fd < 0;
  if (named) {
    path = directory + "/fcsview-XXXXXX";
    out.fd = options.create ? options.create(path) : mkostemp(path.data(), O_CLOEXEC);
    if (out.fd < 0) cannot("spool the input to " + directory, errno);
  }
  struct Removal {
    const std::string& path;
    const Spool& spool;
    bool named;
    ~Removal() {
      if (named && spool.remove)
        spool.remove(path);
      else if (named)
        unlink(path.c_str());
    }
  } removal{path, options, named};
  uint64_t total = 0;
  for (bool ended = false;;) {
    total += bytes.size();
    if (total > std::min(kStreamLimit, room)) refuse_stream(room);
    write_all(out.fd, bytes.data(), bytes.size(), directory);
    bytes.clear();
    if (ended) break;
    ended = read_into(read, bytes, kReadChunk * 16);
  }
  auto file = fcshost::BlockFile::open_path(path);
  if (!file) cannot("open the spooled input", errno);
  return file;
}

}  // namespace

std::unique_ptr<fcshost::BlockFile> open_stream(const ReadSome& read, const std::string& name,
                                                InputUse use,
                                                const std::shared_ptr<fcshost::Filter>& filter,
                                                const SourceOptions& options) {
  std::vector<uint8_t> bytes;
  const bool ended = read_into(read, bytes, kHeaderBytes);
  const uint64_t room = sheet_room(bytes);
  if (room == 0 || filter) {
    auto header = fcshost::BlockFile::from_memory(bytes, name);
    fcshost::Damage refusal;
    if (room == 0) {
      // No sheet, whatever follows: nothing more is read.
      if (filter && use == InputUse::Convert && !accepts(filter, *header, refusal))
        throw_refused(refusal);
      return header;
    }
    // One the filter refuses as it stands may be a damaged sheet, which a
    // conversion reads whole for the checker; identify() tells from the
    // header.
    if (ended || (use == InputUse::Identify && !accepts(filter, *header, refusal))) return header;
  } else if (ended || use == InputUse::Identify) {
    return fcshost::BlockFile::from_memory(std::move(bytes), name);
  }
  const uint64_t most = std::min(kStreamLimit, room);
  const auto inMemory = static_cast<uint64_t>(std::max<off_t>(options.inMemoryUpTo, 0));
  if (read_into(read, bytes, static_cast<size_t>(std::min(inMemory, most + 1)))) {
    if (bytes.size() > most) refuse_stream(room);
    return fcshost::BlockFile::from_memory(std::move(bytes), name);
  }
  if (bytes.size() > most) refuse_stream(room);
  return spool(read, bytes, options.spool, room);
}

std::unique_ptr<fcshost::BlockFile> open_source(const std::string& input, InputUse use,
                                                const std::shared_ptr<fcshost::Filter>& filter,
                                                const SourceOptions& options) {
  const bool fromStdin = input == "-";
  Descriptor own(fromStdin ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fromStdin && own.fd < 0) cannot("open", errno);
  const int fd = fromStdin ? STDIN_FILENO : own.fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) cannot("read", errno);
  if (S_ISDIR(st.st_mode)) cannot("read", EISDIR);

  const auto from_disk = [&] {
    auto file = fcshost::BlockFile::open_path(input);
    if (!file) cannot("open", errno);
    return file;
  };
  // Standard input, a fifo or a device: read as it comes, since the filter
  // seeks.
  if (fromStdin || !S_ISREG(st.st_mode))
    return open_stream(descriptor_reader(fd), input, use, filter, options);
  // A regular file that is only identified is read from disk: the filter
  // reads its header alone.
  if (use == InputUse::Identify) return from_disk();
  // Else its header first: a file that is no sheet is read no further
  // (from disk, as far as the filter and the checker look), and one larger
  // than any sheet with its header is refused.
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto upTo = static_cast<size_t>(std::max<off_t>(options.inMemoryUpTo, 0));
  std::vector<uint8_t> head;
  const bool ended = read_into(descriptor_reader(fd), head, kHeadBytes);
  const uint64_t room = sheet_room(head);
  const bool sizeHolds = head.size() <= size;  // /proc's files say 0 and hold more
  if (sizeHolds && room > 0 && size > room) refuse_beyond_room(size, room);
  if (sizeHolds && (room == 0 || st.st_size > options.inMemoryUpTo)) return from_disk();
  if (ended) {
    head.resize(std::min(head.size(), upTo));
    return fcshost::BlockFile::from_memory(std::move(head), input);
  }
  return read_file(fd, static_cast<size_t>(std::min<uint64_t>(size, upTo)), upTo, input,
                   std::move(head));
}

// ---- Identifying --------------------------------------------------------------

bool carries_mark(std::span<const uint8_t> head) {
  static constexpr uint8_t kMark[] = {0x0C, 'J', 'E', 'D'};
  return head.size() >= kMarkOffset + sizeof kMark &&
         std::equal(kMark, kMark + sizeof kMark, head.begin() + kMarkOffset);
}

namespace {

// The body begins at byte 512 with the framing of the column records.
constexpr uint64_t kBodyOffset = 512;
constexpr uint8_t kBodyFraming[] = {0x00, 0xFA};

}  // namespace

std::vector<uint8_t> first_bytes(fcshost::BlockFile& file, size_t n) {
  std::vector<uint8_t> head(n);
  VwBlockFile* vw = file.vw();
  const uint32_t position = file.position();
  const fcshost::Damage damage = file.damage();
  uint32_t got = 0;
  if (vw->seek(vw, 0, 0) != 0 || vw->read(vw, head.data(), static_cast<uint16_t>(n), &got) != 0)
    got = 0;
  head.resize(got);
  vw->seek(vw, 0, static_cast<int32_t>(position));
  file.clear_damage();
  if (damage) file.note_damage(damage);
  return head;
}

static_assert(kTrailingRoom == fcs::layout::kTrailingRoom);
static_assert(kHeadBytes == fcs::layout::kColRecOffset);

uint64_t sheet_room(std::span<const uint8_t> head) {
  return fcs::layout::sheet_room(head.data(), head.size());
}

void refuse_beyond_room(uint64_t size, uint64_t room, bool stream) {
  throw SourceError(
      "read",
      stream ? fmt::format("more than {} bytes, more than any sheet with its header", room)
             : fmt::format("the file holds {} bytes, more than any sheet with its "
                           "header ({} at most)",
                           size, room),
      EFBIG);
}

std::optional<std::string> refused_sheet(fcshost::BlockFile& file) {
  const uint64_t size = file.size();
  const std::vector<uint8_t> head = first_bytes(file, kBodyOffset + sizeof kBodyFraming);
  if (head.size() < std::min<uint64_t>(size, kBodyOffset + sizeof kBodyFraming))
    return std::nullopt;  // unreadable
  if (carries_mark(head)) {
    if (head.size() < kBodyOffset + sizeof kBodyFraming)
      return fmt::format("the file ends after {} bytes, before the sheet begins", size);
    return fmt::format("the framing at byte {} is {:02X} {:02X}, not 00 FA", kBodyOffset,
                       head[kBodyOffset], head[kBodyOffset + 1]);
  }
  // The mark is lost: a sheet only when its body proves itself, which
  // the checker judges (it reads on only behind the body's framing).
  if (head.size() < kBodyOffset + sizeof kBodyFraming ||
      !std::equal(kBodyFraming, kBodyFraming + sizeof kBodyFraming, head.begin() + kBodyOffset))
    return std::nullopt;
  // Larger than any sheet: not read.
  if (size > sheet_room(head)) return std::nullopt;
  const FileBytes bytes(file);
  if (bytes.failure()) return std::nullopt;
  const fcscheck::Report report = fcscheck::check(bytes.bytes());
  if (!report.sheet) return std::nullopt;
  return report.faults.empty() ? std::string("the filter refuses it")
                               : report.faults.front().detail;
}

Identity identify(fcshost::Filter& filter, fcshost::BlockFile& file) {
  std::optional<std::string> format = fcshost::identify(filter, file);
  Identity id;
  if (format) {
    id.description = std::move(*format);
  } else if (std::optional<std::string> why = refused_sheet(file)) {
    // The name the filter gives every file, refused or not.
    id.description = FCS_FORMAT_NAME;
    id.damaged = true;
    id.damage = std::move(*why);
  } else {
    id.description = refusal_message(file.damage());
    return id;
  }
  id.accepted = true;
  // The counts and extents of the header, read as the filter reads them:
  // the last column and row are the greater of each pair (signed 16-bit).
  // A header cut short holds zeros where it ends.
  std::vector<uint8_t> header = first_bytes(file, 300);
  header.resize(300);
  const auto i16 = [&](size_t at) {
    return static_cast<int16_t>(header[at] | header[at + 1] << 8);
  };
  id.version = header[30];
  id.lastColumn = std::max(i16(24), i16(292));
  id.lastRow = std::max(i16(26), i16(294));
  id.size = file.size();
  return id;
}

Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input,
                  const SourceOptions& options) {
  try {
    auto file = open_source(input, InputUse::Identify, filter, options);
    return fcssheet::identify(*filter, *file);
  } catch (const std::exception& e) {
    Identity id;
    id.description = e.what();
    return id;
  }
}

}  // namespace fcssheet
