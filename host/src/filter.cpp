// Loading the filter the way a viewer does: dlopen, dlsym("VwGetRtns"),
// a 19-slot entry table, and typed calls through that table.
#include <fcshost/host.h>

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

namespace fcshost {

namespace {

constexpr const char* kLibraryName = "libfcsfilter.so.1";

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string executable_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

// The directory of the object this code is in: the program or the shared
// object libfcshost is linked into.
std::string own_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&executable_dir), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Where the dynamic loader finds the library by its soname for the object
// this code is in, searching as for a DT_NEEDED entry: LD_LIBRARY_PATH, the
// object's run path, the loader's cache. The tests and benchmarks of the
// build tree find the build's filter so, through the run path the build
// gives them; fcsview, which has none, finds the link to it that the build
// puts beside the program. Empty when the loader finds none.
std::string loader_path() {
  void* handle = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  std::string path;
  Dl_info info{};
  if (void* entry = dlsym(handle, "VwGetRtns");
      entry != nullptr && dladdr(entry, &info) != 0 && info.dli_fname != nullptr)
    path = info.dli_fname;
  dlclose(handle);
  return path;
}

}  // namespace

std::shared_ptr<Filter> Filter::from_entry(GetRtns getRtns, void* handle, std::string path) {
  std::shared_ptr<Filter> filter(new Filter());
  filter->handle_ = handle;
  filter->path_ = std::move(path);
  getRtns(filter->table_, VW_ENTRY_COUNT);
  return filter;
}

std::shared_ptr<Filter> Filter::from_entry_point(GetRtns getRtns) {
  return from_entry(getRtns, nullptr, {});
}

std::shared_ptr<Filter> Filter::load(const std::string& path) {
  if (path.empty()) throw std::runtime_error(std::string("cannot find ") + kLibraryName);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  void* entry = dlsym(handle, "VwGetRtns");
  if (entry == nullptr) {
    std::string message = path + ": no VwGetRtns";
    dlclose(handle);
    throw std::runtime_error(message);
  }
  return from_entry(reinterpret_cast<GetRtns>(entry), handle, path);
}

std::string Filter::default_library_path() {
  std::string dir = executable_dir();
  std::vector<std::string> candidates;
  if (!dir.empty()) {
    const std::string prefix = dir.substr(0, dir.rfind('/'));  // the install prefix, for bin/
    candidates.push_back(dir + "/" + kLibraryName);
    candidates.push_back(prefix + "/" FCSHOST_INSTALL_LIBDIR "/" + kLibraryName);
    candidates.push_back(prefix + "/lib/" + kLibraryName);
  }
  if (std::string own = own_dir(); !own.empty()) candidates.push_back(own + "/" + kLibraryName);
  for (const std::string& candidate : candidates)
    if (exists(candidate)) return candidate;
  return loader_path();
}

Filter::~Filter() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* Filter::symbol(const char* name) const {
  return dlsym(handle_ != nullptr ? handle_ : RTLD_DEFAULT, name);
}

VwRoutine Filter::slot(int i) const { return i >= 0 && i < VW_ENTRY_COUNT ? table_[i] : nullptr; }

namespace {
template <typename Fn>
Fn entry(const VwRoutine* table, int slot) {
  return reinterpret_cast<Fn>(table[slot]);
}
}  // namespace

int32_t Filter::stream_open(VwCharFile* file, uint16_t typeId, void* fileInfo,
                            FcsProc* block) const {
  return entry<int32_t (*)(VwCharFile*, uint16_t, int32_t, void*, FcsProc*)>(
      table_, VW_SLOT_STREAM_OPEN)(file, typeId, 0, fileInfo, block);
}

int32_t Filter::stream_section(VwCharFile* file, FcsProc* block) const {
  return entry<int32_t (*)(VwCharFile*, FcsProc*)>(table_, VW_SLOT_STREAM_SECTION)(file, block);
}

int32_t Filter::stream_read(VwCharFile* file, FcsProc* block) const {
  return entry<int32_t (*)(VwCharFile*, FcsProc*)>(table_, VW_SLOT_STREAM_READ)(file, block);
}

int32_t Filter::get_info(void* dest, uint16_t item) const {
  return entry<int32_t (*)(void*, uint16_t, int32_t)>(table_, VW_SLOT_GET_INFO)(dest, item, 0);
}

void Filter::get_data(void* dest24, FcsProc* block) const {
  entry<void (*)(void*, FcsProc*)>(table_, VW_SLOT_GET_DATA)(dest24, block);
}

void Filter::set_data(const void* src24, FcsProc* block) const {
  entry<void (*)(const void*, FcsProc*)>(table_, VW_SLOT_SET_DATA)(src24, block);
}

void Filter::local_up(VwBlockFile* file, VwCharFile** where, FcsProc* block) const {
  entry<void (*)(VwBlockFile*, VwCharFile**, FcsProc*)>(table_, VW_SLOT_LOCAL_UP)(file, where,
                                                                                  block);
}

void Filter::local_down(VwCharFile* file, VwBlockFile** where) const {
  entry<void (*)(VwCharFile*, VwBlockFile**, intptr_t)>(table_, VW_SLOT_LOCAL_DOWN)(file, where, 0);
}

FcsProc* Filter::alloc_proc() const { return entry<FcsProc* (*)()>(table_, VW_SLOT_ALLOC_PROC)(); }

void Filter::free_proc(FcsProc* block) const {
  entry<void (*)(FcsProc*)>(table_, VW_SLOT_FREE_PROC)(block);
}

void Filter::set_user(uint32_t user1, uint32_t user2, FcsProc* block) const {
  entry<void (*)(uint32_t, uint32_t, FcsProc*)>(table_, VW_SLOT_SET_USER)(user1, user2, block);
}

void Filter::set_so_rtn(int16_t id, SoRoutine routine, FcsProc* block) const {
  entry<void (*)(int16_t, SoRoutine, FcsProc*)>(table_, VW_SLOT_SET_SO_RTN)(id, routine, block);
}

void Filter::stream_close(FcsProc* block) const {
  entry<void (*)(intptr_t, intptr_t)>(table_, VW_SLOT_STREAM_CLOSE)(
      0, reinterpret_cast<intptr_t>(block));
}

}  // namespace fcshost
