// Character-level services over the wrapper, and sibling files opened
// through a file object that is already open.
#include <fcsfilter.h>

#include <cstring>

namespace {

constexpr uint32_t kCharBufSize = sizeof(VwCharFile::charBuf);

VwBlockFile *open_failed() { return reinterpret_cast<VwBlockFile *>(static_cast<intptr_t>(-1)); }

// The part of `name` after its last backslash, slash or colon.
const char *base_name(const char *name) {
  const char *base = name;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  }
  return base;
}

}  // namespace

extern "C" {

uint32_t VwCharTell(VwCharFile *c) {
  return c->charPos + (c->charFill - static_cast<uint32_t>(static_cast<int32_t>(c->charLeft)));
}

int32_t VwCharSeek(VwCharFile *c, uint32_t offset, int16_t whence) {
  if (whence == 1) offset += VwCharTell(c);
  if (whence == 2) {
    VwBlockFile *f = c->blockFile;
    if (f->seek(f, 2, static_cast<int32_t>(offset)) != 0) return -1;
    uint32_t pos = 0;
    if (f->tell(f, &pos) != 0) return -1;
    offset = pos;
  }
  if (c->charPos <= offset && offset < c->charPos + c->charFill) {
    c->charLeft = static_cast<int16_t>(c->charFill - (offset - c->charPos));
    c->charNext = c->charBuf + (offset - c->charPos);
    return 0;
  }
  c->charFill = 0;
  c->charLeft = 0;
  VwBlockFile *f = c->blockFile;
  int32_t answer = f->seek(f, 0, static_cast<int32_t>(offset));
  c->charPos = offset;
  return answer == 0 ? 0 : -1;
}

// The new fill starts right behind the old one. The host file is seeked
// only when it stands elsewhere; when tell fails it is seeked too, since
// its position is then unknown.
int32_t vxfilbuf(VwCharFile *c) {
  VwBlockFile *f = c->blockFile;
  c->charPos += c->charFill;
  uint32_t pos = 0;
  if (f->tell(f, &pos) != 0 || pos != c->charPos) {
    (void)f->seek(f, 0, static_cast<int32_t>(c->charPos));
  }
  uint32_t got = 0;
  if (f->read(f, c->charBuf, kCharBufSize, &got) != 0) got = 0;
  if (got > kCharBufSize) got = kCharBufSize;  // never hand out bytes beyond the buffer
  c->charFill = got;
  if (c->charFill == 0) return -1;
  c->charLeft = static_cast<int16_t>(c->charFill - 1);
  c->charNext = c->charBuf + 1;
  return c->charBuf[0];
}

VwBlockFile *VwBlockOpen(VwBlockFile *f, const char *name, uint16_t mode) {
  (void)mode;
  if (name[0] == '\0') return open_failed();
  VwBlockFile *made = nullptr;
  if (f->open(f, &made, VW_SPEC_NAME, name, 1) == 0) return made;

  const char *base = base_name(name);
  size_t length = std::strlen(base);
  VwSiblingSpec spec;
  if (length >= sizeof(spec.baseName)) return open_failed();
  std::memset(&spec, 0, sizeof(spec));
  spec.file = f;
  std::memcpy(spec.baseName, base, length + 1);
  made = nullptr;
  if (f->open(f, &made, VW_SPEC_SIBLING, &spec, 1) == 0) return made;
  return open_failed();
}

VwCharFile *VwCharBlockOpen(VwCharFile *c, const char *name, uint16_t mode) {
  VwBlockFile *opened = VwBlockOpen(c->blockFile, name, mode);
  if (VW_OPEN_FAILED(opened)) return reinterpret_cast<VwCharFile *>(static_cast<intptr_t>(-1));
  VwCharFile *wrapped = VwBlockToChar(opened);
  if (wrapped == nullptr) {
    (void)VwBlockClose(opened);
    return reinterpret_cast<VwCharFile *>(static_cast<intptr_t>(-1));
  }
  return wrapped;
}

int32_t VwCharBlockClose(VwCharFile *c) {
  VwBlockFile *f = VwCharToBlock(c);
  (void)VwBlockClose(f);
  return 0;
}

}  // extern "C"
