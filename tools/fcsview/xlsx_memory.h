// The workbook library's allocations that fail.
//
// The library does not survive every refused allocation: some of its error
// paths go on with the null pointer they were given (a worksheet half made
// is freed field by field, an escaped copy of a string is written through
// it). So it is never given one. While a Call lives, an allocation of the
// calling thread that the allocator refuses is served from a reserve held
// for the purpose, and the Call counts as failed: the writer then fails its
// output and calls the library only to free the workbook.
//
// Serving takes stand-ins for malloc, calloc, realloc and free
// (xlsx_malloc.cpp), which the program links in, and the test of this.
// Without them (the other tests, a build with a sanitizer, which brings an
// allocator of its own) a Call is never failed and the reserve never
// mapped.
#pragma once

#include <cstddef>

namespace fcsview::library_memory {

// Whether the library may be called: the reserve is mapped (this maps it
// the first time) and holds enough for one more call. False, with errno
// ENOMEM, when not.
bool ready();

// One call into the library, by the thread that makes it.
class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Whether an allocation of the call was refused (and served from the
  // reserve).
  bool failed() const;
};

// ---- For the stand-ins of the allocator -------------------------------------

// The stand-ins are linked in: from now on the reserve serves.
void enable();
// Whether the calling thread is inside a Call.
bool in_call();
// `size` bytes from the reserve, aligned as malloc aligns; the thread's
// Call counts as failed. Null when the reserve cannot hold them.
void* serve(size_t size);
// Whether `p` came from serve().
bool owns(const void* p);
// The size asked for a block of the reserve.
size_t size_of(const void* p);
// Gives a block back: the reserve is whole again once every block is.
void give_back(void* p);

}  // namespace fcsview::library_memory
