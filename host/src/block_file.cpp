// Host file objects over files on disk and bytes in memory, with the
// sibling open of spec kinds 1 and 9, fault injection and an operation log.
#include <fcshost/host.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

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
  file->path_ = path;
  return file;
}

std::unique_ptr<BlockFile> BlockFile::from_memory(std::vector<uint8_t> bytes, std::string name) {
  std::unique_ptr<BlockFile> file(new BlockFile());
  file->bytes_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  file->path_ = std::move(name);
  return file;
}

BlockFile* BlockFile::from_vw(VwBlockFile* file) {
  return static_cast<BlockFile*>(file);
}

void BlockFile::set_faults(const FaultPlan& plan) {
  faults_ = plan;
  reads_ = seeks_ = tells_ = opens_ = 0;
}

void BlockFile::record_ops(bool on) { recording_ = on; }

uint64_t BlockFile::size() const {
  if (bytes_) return bytes_->size();
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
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
  bytes_.reset();
}

bool BlockFile::fails(uint32_t& calls, uint32_t failAt) {
  ++calls;
  if (failAt == 0) return false;
  return faults_.failFromThenOn ? calls >= failAt : calls == failAt;
}

void BlockFile::log(FileOp op) {
  if (recording_) ops_log_.push_back(std::move(op));
}

int32_t BlockFile::op_close(VwBlockFile* self) {
  BlockFile* f = from_vw(self);
  f->log({.kind = FileOp::Close});
  if (f->madeByOpen_) {
    delete f;
  } else {
    f->close();
  }
  return 0;
}

int32_t BlockFile::op_read(VwBlockFile* self, void* dest, uint16_t count, uint32_t* got) {
  BlockFile* f = from_vw(self);
  const bool injected = f->fails(f->reads_, f->faults_.failReadAt);
  if (injected || (f->fd_ < 0 && !f->bytes_)) {
    f->note_damage({.kind = Damage::ReadFailed, .offset = f->pos_, .fileSize = f->size(),
                    .error = injected ? EIO : EBADF});
    if (f->faults_.countOnFailedRead) *got = *f->faults_.countOnFailedRead;
    f->log({.kind = FileOp::Read, .a = count, .b = 0, .ok = false});
    return 1;
  }
  size_t want = count;
  if (f->faults_.maxReadBytes != 0) want = std::min<size_t>(want, f->faults_.maxReadBytes);
  size_t n = 0;
  if (f->bytes_) {
    const std::vector<uint8_t>& b = *f->bytes_;
    if (f->pos_ < b.size()) n = std::min(want, b.size() - f->pos_);
    if (n > 0) std::memcpy(dest, b.data() + f->pos_, n);
  } else {
    while (n < want) {
      ssize_t r = pread(f->fd_, static_cast<char*>(dest) + n, want - n,
                        static_cast<off_t>(f->pos_) + static_cast<off_t>(n));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        const int error = errno;
        f->note_damage({.kind = Damage::ReadFailed,
                        .offset = uint64_t{f->pos_} + n,
                        .fileSize = f->size(),
                        .error = error});
        *got = 0;
        f->log({.kind = FileOp::Read, .a = count, .b = 0, .ok = false});
        return 1;
      }
      if (r == 0) break;
      n += static_cast<size_t>(r);
    }
  }
  // Nothing where bytes were asked: the sheet claims more than the file
  // holds, or the file shrank. (A short read is no damage: the filter asks
  // for whole windows and uses what the sheet needs.)
  if (n == 0 && want > 0)
    f->note_damage({.kind = Damage::PastEnd, .offset = f->pos_, .fileSize = f->size()});
  f->pos_ += static_cast<uint32_t>(n);
  *got = static_cast<uint32_t>(n);
  f->log({.kind = FileOp::Read, .a = count, .b = static_cast<int64_t>(n)});
  return 0;
}

int32_t BlockFile::op_seek(VwBlockFile* self, uint16_t whence, int32_t offset) {
  BlockFile* f = from_vw(self);
  FileOp op{.kind = FileOp::Seek, .a = whence, .b = offset};
  int64_t base = 0;
  bool known = true;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = f->pos_; break;
    case 2: base = static_cast<int64_t>(f->size()); break;
    default: known = false;
  }
  int64_t target = base + offset;
  if (f->fails(f->seeks_, f->faults_.failSeekAt) || !known || target < 0 ||
      target > std::numeric_limits<uint32_t>::max()) {
    op.ok = false;
    f->log(std::move(op));
    return 1;
  }
  f->pos_ = static_cast<uint32_t>(target);
  f->log(std::move(op));
  return 0;
}

int32_t BlockFile::op_tell(VwBlockFile* self, uint32_t* pos) {
  BlockFile* f = from_vw(self);
  if (f->fails(f->tells_, f->faults_.failTellAt)) {
    f->log({.kind = FileOp::Tell, .ok = false});
    return 1;
  }
  *pos = f->pos_;
  f->log({.kind = FileOp::Tell, .b = f->pos_});
  return 0;
}

int32_t BlockFile::op_open(VwBlockFile* self, VwBlockFile** made, uint16_t specKind,
                           const void* spec, int32_t /*one*/) {
  BlockFile* f = from_vw(self);
  FileOp op{.kind = FileOp::Open, .a = specKind, .ok = false};
  std::string path;
  if (specKind == VW_SPEC_NAME && spec != nullptr) {
    std::string name = static_cast<const char*>(spec);
    if (!name.empty()) path = resolve_beside(f->path_, name);
  } else if (specKind == VW_SPEC_SIBLING && spec != nullptr) {
    const auto* sibling = static_cast<const VwSiblingSpec*>(spec);
    std::string base(sibling->baseName, strnlen(sibling->baseName, sizeof sibling->baseName));
    if (acceptable_base_name(base)) path = resolve_beside(f->path_, base);
  }
  op.name = path;
  if (f->fails(f->opens_, f->faults_.failOpenAt) || path.empty()) {
    f->log(std::move(op));
    return 1;
  }
  std::unique_ptr<BlockFile> child = f->open_sibling(path);
  if (!child) {
    f->log(std::move(op));
    return 1;
  }
  child->madeByOpen_ = true;
  *made = child.release()->vw();
  op.ok = true;
  f->log(std::move(op));
  return 0;
}

std::unique_ptr<BlockFile> BlockFile::open_sibling(const std::string& path) {
  if (bytes_ || dir_) {  // a memory file: only the files of its directory
    if (!dir_) return nullptr;
    auto it = dir_->files.find(path);
    if (it == dir_->files.end()) return nullptr;
    std::unique_ptr<BlockFile> child(new BlockFile());
    child->bytes_ = it->second;
    child->dir_ = dir_;
    child->path_ = path;
    return child;
  }
  return open_path(path);
}

}  // namespace fcshost
