// Finding sheets inside any file or disk image (--scan): every place where
// a header's format mark stands 8 bytes into the header, and every sector
// where a sheet's body begins with no header before it (lost with the
// sector before), each judged by the checker, and how far each reaches.
#pragma once

#include <fcshost/host.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fcsview {

// A sheet inside a larger file: where its bytes begin and how many of them
// the checker reads as its own. A headerless one is its body alone: it is
// read behind a header of zeros, and the checker takes the counts from the
// body and the record size from the one its sections walk with.
struct SheetSlice {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool headerless = false;
};

// Reads up to `n` bytes at `offset` into `to`: the count, fewer only at
// the end. Throws std::runtime_error ("cannot read: REASON") on failure.
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* to, size_t n)>;

// The bytes of a descriptor (pread) and of a host file (its memory, else
// its file object).
ReadAt descriptor_reader(int fd);
ReadAt block_file_reader(fcshost::BlockFile& file);

// The offsets in `bytes` at which the format mark (0x0C 'J' 'E' 'D')
// begins, found with a vectorised search (SSE2 compares of 16 places at
// once, else memmem): a mark at byte i is a header at i - 8. Appended to
// `at` as `base` + i, in order.
void find_marks(std::span<const uint8_t> bytes, uint64_t base, std::vector<uint64_t>& at);

// Told how many bytes of the file the search has gone through.
using ScanProgress = std::function<void(uint64_t done)>;

// Every sheet in bytes [from, size) of a file, in the order of their
// offsets. A sheet ends where the checker says, or where the next sheet
// begins (it is then cut there); a mark inside a sheet that reads whole
// and sound past it is that sheet's own bytes (a text), no sheet.
std::vector<SheetSlice> find_sheets(const ReadAt& read, uint64_t size, uint64_t from = 0,
                                    const ScanProgress& progress = {});

// The bytes a found sheet is read from: its own, behind 512 bytes of zeros
// when it is headerless.
std::vector<uint8_t> slice_bytes(const ReadAt& read, const SheetSlice& slice);

// How messages and output names call a sheet inside a file: NAME@OFFSET.
std::string slice_name(const std::string& name, const SheetSlice& slice);

// What a file that is no sheet, or holds one sheet and bytes after it,
// hides: "a sheet begins at byte 4096; --scan reads it", "another sheet
// begins at byte 2048; --scan reads it" (looked for from `from`), or
// nullopt when no sheet is there.
std::optional<std::string> late_sheet(const ReadAt& read, uint64_t size, uint64_t from,
                                      bool another);

}  // namespace fcsview
