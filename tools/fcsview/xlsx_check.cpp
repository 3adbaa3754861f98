#include "xlsx_check.h"

#include <expat.h>
#include <fmt/format.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#if !defined(FCSVIEW_XLSX_LINKED)
#include <dlfcn.h>
#endif

namespace fcsview {

namespace {

// minizip (with the zlib it needs) and expat, loaded with dlopen by the
// first workbook read back, as the workbook library is by the first
// workbook written: a run without XLSX output maps none of them. The
// reading below calls lib::NAME for the library's NAME.
// FCSVIEW_XLSX_LINKED (a build that links the libraries) calls them
// directly.
#define FCSVIEW_UNZIP_FUNCTIONS(X) \
  X(unzOpen64)                     \
  X(unzClose)                      \
  X(unzGetGlobalInfo64)            \
  X(unzGoToFirstFile)              \
  X(unzGoToNextFile)               \
  X(unzGetCurrentFileInfo64)       \
  X(unzOpenCurrentFile)            \
  X(unzReadCurrentFile)            \
  X(unzCloseCurrentFile)
#define FCSVIEW_EXPAT_FUNCTIONS(X) \
  X(XML_ParserCreate)              \
  X(XML_ParserFree)                \
  X(XML_Parse)                     \
  X(XML_GetErrorCode)              \
  X(XML_ErrorString)               \
  X(XML_GetCurrentByteIndex)

struct Library {
#define FCSVIEW_READBACK_SLOT(name) decltype(&::name) name = nullptr;
  FCSVIEW_UNZIP_FUNCTIONS(FCSVIEW_READBACK_SLOT)
  FCSVIEW_EXPAT_FUNCTIONS(FCSVIEW_READBACK_SLOT)
#undef FCSVIEW_READBACK_SLOT
};

#if defined(FCSVIEW_XLSX_LINKED)

const Library& library() {
#define FCSVIEW_READBACK_LINK(name) &::name,
  static const Library linked{FCSVIEW_UNZIP_FUNCTIONS(FCSVIEW_READBACK_LINK)
                                  FCSVIEW_EXPAT_FUNCTIONS(FCSVIEW_READBACK_LINK)};
#undef FCSVIEW_READBACK_LINK
  return linked;
}

#else

// By the sonames of the versions this program was built with.
constexpr const char* kUnzipSoname = "libminizip.so.1";
constexpr const char* kExpatSoname = "libexpat.so.1";

// Loaded once (workbooks may end on several workers at once) and never
// unloaded. std::runtime_error when a library or one of its functions
// cannot be found; every workbook of the run then fails so.
const Library& library() {
  struct Loaded {
    Library functions;
    std::string error;  // empty when every function was found
    void* open(const char* soname) {
      void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr && error.empty()) {
        const char* why = dlerror();
        error = why ? why : soname;
      }
      return handle;
    }
    Loaded() {
      void* unzip = open(kUnzipSoname);
      void* expat = open(kExpatSoname);
      if (!error.empty()) return;
#define FCSVIEW_READBACK_FIND(handle, soname, name)                           \
  functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!functions.name && error.empty()) error = std::string(soname) + ": no " #name;
#define FCSVIEW_UNZIP_FIND(name) FCSVIEW_READBACK_FIND(unzip, kUnzipSoname, name)
#define FCSVIEW_EXPAT_FIND(name) FCSVIEW_READBACK_FIND(expat, kExpatSoname, name)
      FCSVIEW_UNZIP_FUNCTIONS(FCSVIEW_UNZIP_FIND)
      FCSVIEW_EXPAT_FUNCTIONS(FCSVIEW_EXPAT_FIND)
#undef FCSVIEW_EXPAT_FIND
#undef FCSVIEW_UNZIP_FIND
#undef FCSVIEW_READBACK_FIND
    }
  };
  static const Loaded loaded;
  if (!loaded.error.empty())
    throw std::runtime_error("cannot load the libraries that read the workbook back: " +
                             loaded.error);
  return loaded.functions;
}

#endif

// A function of the table as a callable with the function's own parameter
// types, so that the arguments convert at the call as they would to the
// function itself.
template <auto Slot, typename Pointer = std::remove_cvref_t<decltype(Library{}.*Slot)>>
struct Call;
template <auto Slot, typename Result, typename... Params>
struct Call<Slot, Result (*)(Params...)> {
  Result operator()(Params... args) const { return (library().*Slot)(args...); }
};

// The names the reading calls.
namespace lib {
#define FCSVIEW_READBACK_CALL(name) inline constexpr Call<&Library::name> name{};
FCSVIEW_UNZIP_FUNCTIONS(FCSVIEW_READBACK_CALL)
FCSVIEW_EXPAT_FUNCTIONS(FCSVIEW_READBACK_CALL)
#undef FCSVIEW_READBACK_CALL
}  // namespace lib

constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";

struct ZipCloser {
  void operator()(void* zip) const { lib::unzClose(zip); }
};
struct ParserFreer {
  void operator()(XML_ParserStruct* parser) const { lib::XML_ParserFree(parser); }
};

std::string_view unzip_error(int code) {
  switch (code) {
    case UNZ_CRCERROR:
      return "its CRC does not match";
    case UNZ_BADZIPFILE:
      return "it is damaged";
    case UNZ_ERRNO:
      return "it cannot be read";
    default:
      return "it cannot be inflated";
  }
}

bool is_xml(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

// The worksheet, too large to parse at the price of writing it, is
// scanned instead: the cells it opens (`<c `) and closes (`</c>`) are
// counted, and it must end as a worksheet ends. A stretch of it lost takes
// cells with it or leaves one open.
class SheetScan {
 public:
  // A tag may begin in the last bytes of a piece and end in the next: they
  // are scanned with the next.
  static constexpr size_t kKeep = 3;

  // Counts the tags that begin in `data`, but for the last kKeep bytes
  // unless `last`; returns how many bytes were left for the next piece.
  size_t scan(std::string_view data, bool last) {
    const size_t stop = last ? data.size() : data.size() - std::min(data.size(), kKeep);
    for (size_t at = data.find('<'); at < stop; at = data.find('<', at + 1)) {
      const std::string_view tag = data.substr(at);
      if (tag.starts_with("<c "))
        ++opened_;
      else if (tag.starts_with("</c>"))
        ++closed_;
    }
    return data.size() - stop;
  }
  // Keeps the last bytes of the part, read as `data`.
  void remember(std::string_view data) {
    tail_.append(data.substr(data.size() - std::min(data.size(), kEnd)));
    if (tail_.size() > 2 * kEnd) tail_.erase(0, tail_.size() - kEnd);
  }

  // What is wrong once the whole part was scanned, if anything.
  std::string fault(std::string_view name, uint64_t cells) const {
    std::string_view tail = tail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
    if (!tail.ends_with("</worksheet>") || opened_ != closed_)
      return fmt::format("{} is cut short", name);
    if (opened_ != cells) return fmt::format("{} holds {} of the {} cells", name, opened_, cells);
    return {};
  }

 private:
  static constexpr size_t kEnd = 16;  // enough for the closing tag
  uint64_t opened_ = 0;
  uint64_t closed_ = 0;
  std::string tail_;  // the last bytes scanned
};

// Reads the current entry to its end: the worksheet through a SheetScan,
// any other XML part through a parser.
std::string check_part(void* zip, const std::string& name, uint64_t size, uint64_t cells) {
  if (const int err = lib::unzOpenCurrentFile(zip); err != UNZ_OK)
    return fmt::format("{}: {}", name, unzip_error(err));
  std::unique_ptr<XML_ParserStruct, ParserFreer> parser;
  std::optional<SheetScan> sheet;
  if (name == kSheetPart) {
    sheet.emplace();
  } else if (is_xml(name)) {
    parser.reset(lib::XML_ParserCreate(nullptr));
    if (!parser) {
      lib::unzCloseCurrentFile(zip);
      return fmt::format("{}: {}", name, std::strerror(ENOMEM));
    }
  }
  std::vector<char> chunk(SheetScan::kKeep + (1 << 16));
  size_t kept = 0;  // bytes at the front of `chunk` left by the last scan
  uint64_t read = 0;
  std::string fault;
  for (;;) {
    char* const into = chunk.data() + kept;
    const int n = lib::unzReadCurrentFile(zip, into, static_cast<unsigned>(chunk.size() - kept));
    if (n < 0) {
      fault = fmt::format("{}: {}", name, unzip_error(n));
      break;
    }
    read += static_cast<unsigned>(n);
    if (sheet) {
      sheet->remember({into, static_cast<size_t>(n)});
      const size_t have = kept + static_cast<size_t>(n);
      kept = sheet->scan({chunk.data(), have}, n == 0);
      std::memmove(chunk.data(), chunk.data() + have - kept, kept);
    } else if (parser && lib::XML_Parse(parser.get(), into, n, n == 0) != XML_STATUS_OK) {
      fault = fmt::format("{} is cut short (XML: {} at byte {})", name,
                          lib::XML_ErrorString(lib::XML_GetErrorCode(parser.get())),
                          lib::XML_GetCurrentByteIndex(parser.get()));
      break;
    }
    if (n == 0) break;
  }
  const int closed = lib::unzCloseCurrentFile(zip);
  if (!fault.empty()) return fault;
  if (closed != UNZ_OK) return fmt::format("{}: {}", name, unzip_error(closed));
  if (read != size) return fmt::format("{} holds {} of its {} bytes", name, read, size);
  return sheet ? sheet->fault(name, cells) : std::string();
}

std::string check_archive(const std::string& path, uint64_t cells) {
  const std::unique_ptr<void, ZipCloser> zip(lib::unzOpen64(path.c_str()));
  if (!zip) return "it does not open as a zip archive";
  unz_global_info64 global{};
  if (lib::unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return "its archive is damaged";
  uint64_t entries = 0;
  bool sheet = false;
  for (int at = lib::unzGoToFirstFile(zip.get()); at != UNZ_END_OF_LIST_OF_FILE;
       at = lib::unzGoToNextFile(zip.get())) {
    if (at != UNZ_OK) return "its archive is damaged";
    unz_file_info64 info{};
    char name[256];
    if (lib::unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      return "its archive is damaged";
    ++entries;
    sheet = sheet || name == kSheetPart;
    if (std::string fault = check_part(zip.get(), name, info.uncompressed_size, cells);
        !fault.empty())
      return fault;
  }
  if (entries != global.number_entry) return "its archive is damaged";
  if (!sheet) return fmt::format("it has no {}", kSheetPart);
  return {};
}

}  // namespace

std::string check_workbook(const std::string& path, uint64_t cells) {
  // The libraries tell a refused allocation as one more fault ("it cannot
  // be inflated", "XML: out of memory"), which is none of the workbook's.
  errno = 0;
  std::string fault = check_archive(path, cells);
  if (!fault.empty() && errno == ENOMEM) throw std::bad_alloc();
  return fault;
}

}  // namespace fcsview
