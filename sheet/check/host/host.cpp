// A file opened checked, for hosts built on libfcshost (fcscheck/host.h).
#include <fcscheck/host.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>
#include <utility>

#include "fcs/reach.h"

namespace fcscheck {

namespace {

// The 512-byte header and the framing of the column records: a file cut
// before their end holds no cell.
constexpr uint64_t kSheetBegins = 514;

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void throw_too_large(const std::string& path, uint64_t size, uint64_t room) {
  throw_errno(EFBIG, path + ": the file holds " + std::to_string(size) +
                         " bytes, more than any sheet with its header (" + std::to_string(room) +
                         " at most)");
}

// The bytes of a file read through its file object, from its start, with
// the position and the noted damage put back as they were. Of a file whose
// first bytes are no sheet's, only the first read; one larger than any
// sheet with its header is not read.
std::vector<uint8_t> read_through(fcshost::BlockFile& file) {
  VwBlockFile* vw = file.vw();
  const uint32_t position = file.position();
  const fcshost::Damage damage = file.damage();
  const auto size = static_cast<size_t>(std::min<uint64_t>(file.size(), SIZE_MAX));
  std::vector<uint8_t> bytes(std::min<size_t>(size, 0x8000));
  size_t have = 0;
  int error = 0;
  bool judged = false;
  uint64_t room = 1;
  file.clear_damage();
  if (vw->seek(vw, 0, 0) != 0) {
    error = EIO;
  } else {
    while (have < size) {
      if (!judged && have >= std::min<size_t>(size, fcs::layout::kColRecOffset)) {
        judged = true;
        room = fcs::layout::sheet_room(bytes.data(), have);
        if (room == 0 || file.size() > room) break;
        bytes.resize(size);
      }
      if (have == bytes.size()) bytes.resize(size);
      uint32_t got = 0;
      const auto want = static_cast<uint16_t>(std::min<size_t>(bytes.size() - have, 0x8000));
      if (vw->read(vw, bytes.data() + have, want, &got) != 0) {
        const fcshost::Damage& seen = file.damage();
        error = seen.kind == fcshost::Damage::ReadFailed ? seen.error : EIO;
        break;
      }
      if (got == 0) break;
      have += got;
    }
  }
  vw->seek(vw, 0, static_cast<int32_t>(position));
  file.clear_damage();
  if (damage) file.note_damage(damage);
  if (error != 0) throw_errno(error, file.path() + ": read failed at byte " + std::to_string(have));
  if (room > 0 && file.size() > room) throw_too_large(file.path(), file.size(), room);
  bytes.resize(have);
  return bytes;
}

}  // namespace

CheckedFile check_file(std::unique_ptr<fcshost::BlockFile> file, bool rescue) {
  CheckedFile checked;
  std::vector<uint8_t> copy;
  std::span<const uint8_t> bytes = file->memory();
  if (bytes.data() == nullptr) {
    copy = read_through(*file);
    bytes = copy;
  }
  checked.report = check(bytes);
  const bool cutBeforeSheet =
      std::any_of(checked.report.faults.begin(), checked.report.faults.end(),
                  [](const Fault& f) { return f.kind == Kind::Cut && f.offset < kSheetBegins; });
  if (rescue && checked.damaged() && !cutBeforeSheet) {
    Rescue r = fcscheck::rescue(bytes, checked.report);
    if (r.rebuilt) {
      std::string path = file->path();
      file = fcshost::BlockFile::from_memory(std::move(r.bytes), std::move(path));
      checked.rescued = true;
      checked.leftOut = std::move(r.leftOut);
    }
  }
  checked.file = std::move(file);
  return checked;
}

CheckedFile open_checked(const std::string& path, bool rescue) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "cannot open " + path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_errno(errno, "cannot read " + path);
  // The filter seeks: a pipe or a device is for check_file over a file
  // object of the host's own, which knows how far to read it.
  if (!S_ISREG(st.st_mode))
    throw_errno(S_ISDIR(st.st_mode) ? EISDIR : ESPIPE, "cannot open " + path);
  // The header first: a file that is no sheet is read no further (the
  // filter reads it from disk), one larger than any sheet with its header
  // not at all.
  uint8_t head[fcs::layout::kColRecOffset];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno, path + ": read failed at byte " + std::to_string(got));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  const uint64_t room = fcs::layout::sheet_room(head, got);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (room == 0 && got <= size) {
    CheckedFile checked;
    checked.report = check(std::span<const uint8_t>(head, got));
    checked.file = fcshost::BlockFile::open_path(path);
    if (!checked.file) throw_errno(errno, "cannot open " + path);
    return checked;
  }
  if (room > 0 && size > room) throw_too_large(path, size, room);
  std::vector<uint8_t> bytes(head, head + got);
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno(errno, path + ": read failed at byte " + std::to_string(bytes.size()));
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return check_file(fcshost::BlockFile::from_memory(std::move(bytes), path), rescue);
}

}  // namespace fcscheck
