// libxlsxwriter, loaded with dlopen when the first workbook is started, so
// that a run without XLSX output loads neither it nor what it needs (zlib,
// minizip, libcrypto): most of the dynamic loader's work at start-up.
//
// The workbook writer calls xlsx::NAME for the library's NAME: the same
// arguments, passed on through the table loaded here. A library that
// cannot be loaded makes the workbook fail with dlerror's text; every other
// format is unaffected.
//
// FCSVIEW_XLSX_LINKED (a build that links the library, for a platform
// without dlopen) calls the library's functions directly instead.
#pragma once

#include <xlsxwriter.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#if !defined(FCSVIEW_XLSX_LINKED)
#include <dlfcn.h>
#endif

namespace fcsview {

namespace xlsx_library {

// The library's functions that the writer calls, as a table.
#define FCSVIEW_XLSX_FUNCTIONS(X) \
  X(workbook_new_opt)             \
  X(workbook_set_properties)      \
  X(workbook_add_worksheet)       \
  X(workbook_add_format)          \
  X(workbook_close)               \
  X(lxw_workbook_free)            \
  X(lxw_strerror)                 \
  X(format_set_num_format)        \
  X(format_set_bold)              \
  X(worksheet_set_column)         \
  X(worksheet_freeze_panes)       \
  X(worksheet_write_number)       \
  X(worksheet_write_string)

struct Table {
#define FCSVIEW_XLSX_SLOT(name) decltype(&::name) name = nullptr;
  FCSVIEW_XLSX_FUNCTIONS(FCSVIEW_XLSX_SLOT)
#undef FCSVIEW_XLSX_SLOT
};

#if defined(FCSVIEW_XLSX_LINKED)

inline const Table& table() {
#define FCSVIEW_XLSX_LINK(name) &::name,
  static const Table linked{FCSVIEW_XLSX_FUNCTIONS(FCSVIEW_XLSX_LINK)};
#undef FCSVIEW_XLSX_LINK
  return linked;
}

#else

// The library of the version this program was built with, by its soname.
constexpr const char* kSoname = "libxlsxwriter.so." LXW_SOVERSION;

// Loaded once (thread-safe: workbooks may start on several workers at
// once) and never unloaded. std::runtime_error when the library or one of
// its functions cannot be found; every workbook of the run then fails so.
inline const Table& table() {
  struct Loaded {
    Table functions;
    std::string error;  // empty when every function was found
    Loaded() {
      void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = dlerror();
        error = why ? why : kSoname;
        return;
      }
#define FCSVIEW_XLSX_FIND(name)                                               \
  functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!functions.name && error.empty()) error = std::string(kSoname) + ": no " #name;
      FCSVIEW_XLSX_FUNCTIONS(FCSVIEW_XLSX_FIND)
#undef FCSVIEW_XLSX_FIND
    }
  };
  static const Loaded loaded;
  if (!loaded.error.empty())
    throw std::runtime_error("cannot load the XLSX library: " + loaded.error);
  return loaded.functions;
}

#endif

// A function of the table as a callable with the function's own parameter
// types, so that the arguments convert at the call as they would to the
// function itself.
template <auto Slot, typename Pointer = std::remove_cvref_t<decltype(Table{}.*Slot)>>
struct Call;
template <auto Slot, typename Result, typename... Params>
struct Call<Slot, Result (*)(Params...)> {
  Result operator()(Params... args) const { return (table().*Slot)(args...); }
};

}  // namespace xlsx_library

// The names the writer calls.
namespace xlsx {
#define FCSVIEW_XLSX_CALL(name) \
  inline constexpr xlsx_library::Call<&xlsx_library::Table::name> name{};
FCSVIEW_XLSX_FUNCTIONS(FCSVIEW_XLSX_CALL)
#undef FCSVIEW_XLSX_CALL
}  // namespace xlsx

}  // namespace fcsview
