// Adapters over the host's file object and the character wrapper around it.
#include <fcsfilter.h>

#include "io/block_calls.h"

#include <cstdlib>

extern "C" {

int32_t VwBlockRead(VwBlockFile *f, void *dest, uint16_t count, uint16_t *got) {
  return fcs::io::block_read(f, dest, count, got);
}

int32_t VwBlockSeek(VwBlockFile *f, int32_t offset, uint16_t whence) {
  return fcs::io::block_seek(f, offset, whence);
}

int32_t VwBlockTell(VwBlockFile *f) {
  uint32_t pos = 0;
  if (f->tell(f, &pos) != 0) return -1;
  return static_cast<int32_t>(pos);
}

int32_t VwBlockClose(VwBlockFile *f) {
  (void)f->close(f);
  return 0;
}

VwCharFile *VwBlockToChar(VwBlockFile *f) {
  auto *c = static_cast<VwCharFile *>(std::malloc(sizeof(VwCharFile)));
  // On failure f stays open and still belongs to the caller, which is why VwCharBlockOpen closes
  // it.
  if (c == nullptr) return nullptr;
  // Position and fill both start at 0, so the first vxfilbuf reads from offset 0, seeking f back
  // if it stands elsewhere.
  c->charPos = 0;
  c->charFill = 0;
  c->charLeft = 0;
  c->charNext = c->charBuf;
  c->blockFile = f;
  return c;
}

VwBlockFile *VwCharToBlock(VwCharFile *c) {
  VwBlockFile *f = c->blockFile;
  // Only the wrapper is freed; f stays open, wherever the last host call left it.
  std::free(c);
  return f;
}

}  // extern "C"
