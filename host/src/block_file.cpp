// Host file objects over files on disk and bytes in memory, with the
// sibling open of spec kinds 1 and 9. The filter seeks and reads a cell at a
// time: the common case (a memory file, a seek from the start, a read within
// the file) is a few comparisons and a copy.
#include <fcshost/host.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

namespace fcshost {

// Memory files by path, shared by a memory file and every file opened
// through it, so sibling opens can find each other.
struct BlockFile::Directory {
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files;
};

namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A name opened from beside `parent`: as given when absolute, else in the
// parent's directory.
std::string resolve_beside(const std::string& parent, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string dir = directory_of(parent);
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool acceptable_base_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

BlockFile::BlockFile()
    : VwBlockFile{&op_close, &op_read, nullptr, &op_seek, &op_tell, nullptr, &op_open} {}

BlockFile::BlockFile(std::vector<uint8_t> bytes, std::string name) : BlockFile() {
  auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = kept->data();
  size_ = kept->size();
  bytes_ = std::move(kept);
  open_ = true;
  path_ = std::move(name);
}

BlockFile::~BlockFile() { close(); }

std::unique_ptr<BlockFile> BlockFile::open_path(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
  if (err != 0) {
    ::close(fd);
    errno = err;
    return nullptr;
  }
  std::unique_ptr<BlockFile> file(new BlockFile());
  file->fd_ = fd;
  file->disk_ = true;
  file->open_ = true;
  file->path_ = path;
  return file;
}

std::unique_ptr<BlockFile> BlockFile::from_memory(std::vector<uint8_t> bytes, std::string name) {
  std::unique_ptr<BlockFile> file(new BlockFile(std::move(bytes), std::move(name)));
  file->read = &op_read_memory;  // read_at is this class's own
  return file;
}

std::unique_ptr<BlockFile> BlockFile::from_buffer(std::unique_ptr<uint8_t[]> bytes, size_t size,
                                                  std::string name) {
  std::unique_ptr<BlockFile> file(new BlockFile());
  file->data_ = bytes.get();
  file->size_ = size;
  file->bytes_ = std::shared_ptr<const uint8_t[]>(std::move(bytes));
  file->open_ = true;
  file->path_ = std::move(name);
  file->read = &op_read_memory;
  return file;
}

BlockFile* BlockFile::from_vw(VwBlockFile* file) { return static_cast<BlockFile*>(file); }

uint64_t BlockFile::size() const {
  if (!disk_) return size_;
  struct stat st;
  if (fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

void BlockFile::note_damage(const Damage& d) {
  if (!damage_) damage_ = d;
}

void BlockFile::add_memory_file(const std::string& path, std::vector<uint8_t> bytes) {
  if (!dir_) dir_ = std::make_shared<Directory>();
  dir_->files[path] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

void BlockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
  data_ = nullptr;
  size_ = 0;
  bytes_.reset();
}

namespace {

// Up to `n` bytes at `offset` of a file on disk: the count read, or -1 with
// errno set when nothing could be read.
[[gnu::noinline]] ssize_t pread_all(int fd, void* dest, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r =
        pread(fd, static_cast<char*>(dest) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;  // the error comes next time
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t BlockFile::read_at(void* dest, size_t n, uint64_t offset) {
  if (disk_) return pread_all(fd_, dest, n, offset);
  if (offset >= size_) return 0;
  n = std::min<size_t>(n, size_ - offset);
  if (n > 0) std::memcpy(dest, data_ + offset, n);  // a read of 0 may have no buffer
  return static_cast<ssize_t>(n);
}

void BlockFile::note_read_damage(int error) {
  note_damage({.kind = error != 0 ? Damage::ReadFailed : Damage::PastEnd,
               .offset = pos_,
               .fileSize = size(),
               .error = error});
}

int32_t BlockFile::op_close(VwBlockFile* self) {
  BlockFile* f = from_vw(self);
  if (f->madeByOpen_) {
    delete f;
  } else {
    f->close();
  }
  return 0;
}

int32_t BlockFile::read_elsewhere(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  return op_read(self, dest, count, got);
}

int32_t BlockFile::op_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  BlockFile* f = from_vw(self);
  ssize_t n = f->open_ ? f->read_at(dest, count, f->pos_) : (errno = EBADF, -1);
  if (n < 0) [[unlikely]] {
    const int error = errno;
    f->note_read_damage(error);
    *got = 0;
    errno = error;
    return 1;
  }
  // Nothing where bytes were asked: the sheet claims more than the file
  // holds, or the file shrank. (A short read is no damage: the filter asks
  // for whole windows and uses what the sheet needs.)
  if (n == 0 && count > 0) [[unlikely]]
    f->note_read_damage(0);
  f->pos_ += static_cast<uint32_t>(n);
  *got = static_cast<uint32_t>(n);
  return 0;
}

namespace {

// Up to 16 bytes from `src` to `dest`, inline: two copies of a power of two
// that overlap in the middle.
inline void copy_small(uint8_t* dest, const uint8_t* src, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dest, &a, 8);
    std::memcpy(dest + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dest, &a, 4);
    std::memcpy(dest + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  }
}

}  // namespace

int32_t BlockFile::copy_out(BlockFile* f, void* dest, size_t n, uint32_t* got) {
  std::memcpy(dest, f->data_ + f->pos_, n);
  f->pos_ += static_cast<uint32_t>(n);
  *got = static_cast<uint32_t>(n);
  return 0;
}

int32_t BlockFile::op_read_memory(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  BlockFile& file = static_cast<BlockFile&>(*self);  // never null: no check
  BlockFile* f = &file;
  const uint32_t pos = f->pos_;
  // Within the bytes: the same as op_read through read_at, which copies
  // min(count, size - pos) bytes; the rest (closed, at or past the end, a
  // read of nothing) keeps op_read's reports.
  if (f->data_ != nullptr && pos < f->size_ && count > 0) [[likely]] {
    const size_t n = std::min<size_t>(count, f->size_ - pos);
    if (n > 16) return copy_out(f, dest, n, got);  // a call of its own: none here
    copy_small(static_cast<uint8_t*>(dest), f->data_ + pos, n);
    f->pos_ = pos + static_cast<uint32_t>(n);
    *got = static_cast<uint32_t>(n);
    return 0;
  }
  return read_elsewhere(self, dest, count, got);
}

int32_t BlockFile::op_seek(VwBlockFile* self, uint16_t whence, int32_t offset) {
  if (whence == 0 && offset >= 0) [[likely]] {  // from the start: any such target is good
    static_cast<BlockFile&>(*self).pos_ = static_cast<uint32_t>(offset);
    return 0;
  }
  return seek_elsewhere(self, whence, offset);
}

int32_t BlockFile::seek_elsewhere(VwBlockFile* self, uint16_t whence, int32_t offset) {
  BlockFile* f = from_vw(self);
  int64_t base;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = f->pos_;
      break;
    case 2:
      base = static_cast<int64_t>(f->size());
      break;
    default:
      return 1;
  }
  int64_t target = base + offset;
  if (target < 0 || target > std::numeric_limits<uint32_t>::max()) return 1;
  f->pos_ = static_cast<uint32_t>(target);
  return 0;
}

int32_t BlockFile::op_tell(VwBlockFile* self, uint32_t* pos) {
  *pos = from_vw(self)->pos_;
  return 0;
}

int32_t BlockFile::op_open(VwBlockFile* self, VwBlockFile** made, uint16_t specKind,
                           const void* spec, int32_t /*one*/) {
  // Called from inside the filter, which is built without exceptions:
  // whatever throws here (out of memory) is a failed open.
  try {
    BlockFile* f = from_vw(self);
    std::string path;
    if (specKind == VW_SPEC_NAME && spec != nullptr) {
      std::string name = static_cast<const char*>(spec);
      if (!name.empty()) path = resolve_beside(f->path_, name);
    } else if (specKind == VW_SPEC_SIBLING && spec != nullptr) {
      const auto* sibling = static_cast<const VwSiblingSpec*>(spec);
      std::string base(sibling->baseName, strnlen(sibling->baseName, sizeof sibling->baseName));
      if (acceptable_base_name(base)) path = resolve_beside(f->path_, base);
    }
    if (path.empty()) return 1;
    std::unique_ptr<BlockFile> child = f->open_sibling(path);
    if (!child) return 1;
    child->madeByOpen_ = true;
    *made = child.release()->vw();
    return 0;
  } catch (...) {
    return 1;
  }
}

std::unique_ptr<BlockFile> BlockFile::open_sibling(const std::string& path) {
  if (!disk_) {  // a memory file: only the files of its directory
    if (!dir_) return nullptr;
    auto it = dir_->files.find(path);
    if (it == dir_->files.end()) return nullptr;
    std::unique_ptr<BlockFile> child(new BlockFile());
    child->read = &op_read_memory;
    child->bytes_ = it->second;
    child->data_ = it->second->data();
    child->size_ = it->second->size();
    child->open_ = true;
    child->dir_ = dir_;
    child->path_ = path;
    return child;
  }
  return open_path(path);
}

}  // namespace fcshost
