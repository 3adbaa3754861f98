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

namespace fcscheck {

namespace {

// The 512-byte header and the framing of the column records: a file cut
// before their end holds no cell.
constexpr uint64_t kSheetBegins = 514;

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The bytes of a file read through its file object, from its start, with
// the position and the noted damage put back as they were.
std::vector<uint8_t> read_through(fcshost::BlockFile& file) {
  VwBlockFile* vw = file.vw();
  const uint32_t position = file.position();
  const fcshost::Damage damage = file.damage();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(file.size(), SIZE_MAX)));
  size_t have = 0;
  int error = 0;
  file.clear_damage();
  if (vw->seek(vw, 0, 0) != 0) {
    error = EIO;
  } else {
    while (have < bytes.size()) {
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
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw_errno(errno, path + ": read failed at byte " + std::to_string(bytes.size()));
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return check_file(fcshost::BlockFile::from_memory(std::move(bytes), path), rescue);
}

}  // namespace fcscheck
