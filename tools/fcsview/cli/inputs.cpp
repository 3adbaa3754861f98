#include "inputs.h"

#include "names.h"
#include "status.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

// A link met while walking a directory, when it does not lead to a file,
// or a fifo, device or socket (which could block the walk or never end):
// reported on standard error and counted in `skipped`. Returns whether it
// is a broken link (which fails the run, and is not counted here); a link
// to a directory is not followed, and a fifo, device or socket is read
// only when named, by design.
bool report_link(const fs::path& link, size_t& reported) {
  struct stat st {};
  if (stat(link.c_str(), &st) == 0) {
    const char* kind = S_ISFIFO(st.st_mode)                         ? "fifo"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "device"
                       : S_ISSOCK(st.st_mode)                       ? "socket"
                                                                    : nullptr;
    struct stat own {};
    const bool isLink = lstat(link.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (S_ISDIR(st.st_mode)) {
      fmt::print(stderr, "fcsview: {}: skipped: a link to a directory is not followed\n",
                 shown(link.string()));
      ++reported;
    } else if (kind) {
      fmt::print(stderr, "fcsview: {}: skipped: {} {} is read only when named\n",
                 shown(link.string()), isLink ? "a link to a" : "a", kind);
      ++reported;
    }
    return false;
  }
  const int error = errno;
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (error == ENOENT)
    fmt::print(stderr, "fcsview: {}: the link leads to nothing ({})\n", shown(link.string()),
               shown(target.string()));
  else if (error == ELOOP)
    fmt::print(stderr, "fcsview: {}: a loop of links\n", shown(link.string()));
  else
    fmt::print(stderr, "fcsview: {}: {}\n", shown(link.string()), std::strerror(error));
  return true;
}

// The names of a --files-from list: one a line (empty lines skipped), or
// NUL-separated.
std::vector<std::string> read_names(const std::string& list, bool nulSeparated) {
  const int fd = list == "-" ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw ListError(
        fmt::format("--files-from {}: cannot open: {}", shown(list), std::strerror(errno)));
  std::string text;
  char chunk[1 << 16];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a directory, a failing device
      const int error = errno;
      if (fd != STDIN_FILENO) close(fd);
      throw ListError(
          fmt::format("--files-from {}: cannot read: {}", shown(list), std::strerror(error)));
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  if (fd != STDIN_FILENO) close(fd);
  std::vector<std::string> names;
  const char separator = nulSeparated ? '\0' : '\n';
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    // An empty piece has end == at and is dropped: "a\n\nb\n" gives a and b, and a last name
    // without a separator still counts.
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Whether `relative`, a path below a walked directory, matches one of
// `globs` (see WalkFilter).
bool matches(const std::vector<std::string>& globs, const fs::path& relative) {
  const std::string path = relative.generic_string(), base = relative.filename().string();
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
    const bool byPath = glob.find('/') != std::string::npos;
    return fnmatch(glob.c_str(), byPath ? path.c_str() : base.c_str(), byPath ? FNM_PATHNAME : 0) ==
           0;
  });
}

// The path that the outputs of a listed name keep: without a root, "."
// and "..", so that it stays below the output directory.
fs::path kept_path(const fs::path& name) {
  // Normalizing first resolves inner "..": "../a/./b/../c.SS" becomes "../a/c.SS", and dropping
  // the leading ".." leaves "a/c.SS".
  fs::path kept;
  for (const fs::path& part : name.lexically_normal().relative_path())
    if (!part.empty() && part != "." && part != "..") kept /= part;
  return kept;
}

// Walks the folder `dir` (a descriptor, which it closes), depth first and
// following no link, calling `visit(path below, lstat, folder, name)` for
// each entry but "." and ".."; a folder is walked into when visit says so.
// False when a folder cannot be read. By hand, not with std::filesystem or
// fts(3): theirs allocate where a refused allocation ends the program
// (noexcept functions, glibc's fts_open); here it throws std::bad_alloc.
template <typename Visit>
bool walk_below(int dir, const fs::path& below, const Visit& visit) {
  DIR* stream = fdopendir(dir);
  if (!stream) {
    const int error = errno;
    close(dir);
    if (error == ENOMEM) throw std::bad_alloc();
    return false;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> held(stream, closedir);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(stream);
    if (!e) {
      if (errno == ENOMEM) throw std::bad_alloc();
      return errno == 0;
    }
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const fs::path relative = below / entry;
    if (!visit(relative, st, dirfd(stream), e->d_name) || !S_ISDIR(st.st_mode)) continue;
    const int sub =
        openat(dirfd(stream), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == ENOMEM) throw std::bad_alloc();
      return false;
    }
    if (!walk_below(sub, relative, visit)) return false;
  }
}

}  // namespace

Inputs expand(const std::vector<Named>& names, const std::string& outputDir,
              const WalkFilter& filter) {
  Inputs inputs;
  for (const Named& named : names) {
    const std::string& name = named.path;
    std::error_code ec;
    if (name != "-" && fs::is_directory(name, ec)) {
      inputs.sawDirectory = true;
      std::vector<Input> found;
      std::vector<fs::path> links;  // that lead to no file, and fifos, devices, sockets
      size_t filteredOut = 0;
      const auto visit = [&](const fs::path& relative, const struct stat& st, int folderFd,
                             const char* entry) {
        const fs::path p = fs::path(name) / relative;
        const bool folder = S_ISDIR(st.st_mode);
        if (relative.filename().string().starts_with('.')) return false;
        if (matches(filter.exclude, relative) ||
            (!folder && !filter.include.empty() && !matches(filter.include, relative))) {
          ++filteredOut;
          return false;
        }
        // The output directory inside a walked one holds outputs, not inputs.
        std::error_code typeError;
        if (folder) return outputDir.empty() || !fs::equivalent(p, outputDir, typeError);
        struct stat target {};
        const bool regular = S_ISREG(st.st_mode) ||
                             (S_ISLNK(st.st_mode) && fstatat(folderFd, entry, &target, 0) == 0 &&
                              S_ISREG(target.st_mode));
        if (!regular) {
          links.push_back(
              p);  // a link that leads to no file or to a folder; a fifo, device or socket
          return false;
        }
        found.push_back({p.string(), named.kept.value_or(fs::path()) / relative, true});
        found.back().stem.replace_extension();
        return false;
      };
      const int root = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (root < 0 || !walk_below(root, {}, visit)) ec = std::make_error_code(std::errc::io_error);
      std::sort(links.begin(), links.end());
      for (const fs::path& link : links)
        if (report_link(link, inputs.skipped)) {
          inputs.brokenLinks = true;
          ++inputs.failed;
        }
      if (ec)  // reported when converted
        found.push_back({name, named.kept ? *named.kept : fs::path(name).filename()});
      if (found.empty()) {
        inputs.emptyDirectories.push_back({name, filteredOut > 0});
        ++inputs.failed;
      }
      std::sort(found.begin(), found.end(),
                [](const Input& a, const Input& b) { return a.path < b.path; });
      inputs.files.insert(inputs.files.end(), found.begin(), found.end());
    } else {
      fs::path stem = name == "-"  ? fs::path("stdin")
                      : named.kept ? *named.kept
                                   : fs::path(name).filename();
      inputs.files.push_back({name, stem.replace_extension()});
    }
  }
  for (const EmptyDirectory& dir : inputs.emptyDirectories)
    fmt::print(stderr, "fcsview: {}: {}\n", shown(dir.name),
               dir.filtered ? "--include and --exclude leave no files in it" : "no files in it");
  return inputs;
}

void take_slice(Inputs& inputs, const Slice& slice) {
  // The stems in their order of first appearance; each input with its stem's number.
  std::unordered_map<std::string, uint64_t> numberOf;
  std::vector<uint64_t> group;
  group.reserve(inputs.files.size());
  for (const Input& in : inputs.files)
    group.push_back(
        numberOf.try_emplace(in.stem.lexically_normal().native(), numberOf.size()).first->second);
  // Stem g of G goes to slice floor(g * N / G) + 1: runs of about G / N.
  const auto groups = static_cast<unsigned __int128>(numberOf.size());
  std::vector<Input> kept;
  for (size_t i = 0; i < inputs.files.size(); ++i)
    if (static_cast<uint64_t>(group[i] * static_cast<unsigned __int128>(slice.count) / groups) +
            1 ==
        slice.index)
      kept.push_back(std::move(inputs.files[i]));
  inputs.files = std::move(kept);
}

void scan_inputs(Inputs& inputs, const ScanInputProgress& progress) {
  std::vector<Input> sheets;
  for (const Input& in : inputs.files) {
    if (in.path == "-")
      throw UsageError("--scan searches files and devices, not standard input: save it to a file");
    std::string why;
    try {
      const int fd = open(in.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) throw std::runtime_error(fmt::format("cannot open: {}", std::strerror(errno)));
      struct Closer {
        int fd;
        ~Closer() { close(fd); }
      } closer{fd};
      // A block device tells its size by its end.
      const off_t end = lseek(fd, 0, SEEK_END);
      if (end < 0) throw std::runtime_error(fmt::format("cannot read: {}", std::strerror(errno)));
      const auto size = static_cast<uint64_t>(end);
      const std::vector<SheetSlice> found =
          find_sheets(descriptor_reader(fd), size, 0, [&](uint64_t done) {
            if (progress) progress(in.path, done, size);
          });
      for (const SheetSlice& s : found) {
        Input sheet = in;
        sheet.slice = s;
        sheets.push_back(std::move(sheet));
      }
      if (found.empty()) why = "no First Choice spreadsheet in it";
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (why.empty()) continue;
    const bool skipped = in.found && why.starts_with("no ");
    fmt::print(stderr, "fcsview: {}: {}{}\n", shown(in.path), skipped ? "skipped: " : "", why);
    ++(skipped ? inputs.skipped : inputs.failed);
  }
  inputs.files = std::move(sheets);
}

std::vector<Named> input_names(const std::vector<std::string>& given, const std::string& list,
                               bool nulSeparated, const std::string& base) {
  std::vector<Named> names;
  for (const std::string& name : given) names.push_back({name, std::nullopt});
  if (!list.empty()) {
    const auto holdsStdin = [](const std::vector<std::string>& some) {
      return std::find(some.begin(), some.end(), "-") != some.end();
    };
    if (list == "-" && holdsStdin(given))
      throw UsageError("standard input is the list of --files-from: it cannot be an input too");
    std::error_code ec;
    if (!base.empty() && !fs::is_directory(base, ec))
      throw ListError(fmt::format("--base {}: not a directory", shown(base)));
    const std::vector<std::string> listed = read_names(list, nulSeparated);
    if (list == "-" && holdsStdin(listed))
      throw UsageError("standard input is the list of --files-from: it cannot be an input too");
    // Made absolute and normal so that it can be compared with absolute names by their text alone,
    // without following links.
    const fs::path root = base.empty() ? fs::path() : fs::absolute(base, ec).lexically_normal();
    for (const std::string& name : listed) {
      const fs::path p = name;
      if (name == "-") {
        names.push_back({name, std::nullopt});
      } else if (p.is_relative()) {
        names.push_back({base.empty() ? name : (fs::path(base) / p).string(), kept_path(p)});
      } else {
        // With the base /srv/in, /srv/in/a/b.SS keeps a/b.SS; /srv/other/c.SS would be
        // ../other/c.SS from there, so it counts as outside and keeps srv/other/c.SS.
        const fs::path below = p.lexically_normal().lexically_relative(root);
        const bool inside = !base.empty() && !below.empty() && *below.begin() != "..";
        names.push_back({name, kept_path(inside ? below : p)});
      }
    }
    // Arguments count too: a list without names is refused only when no input was given beside it.
    if (names.empty()) throw ListError(fmt::format("--files-from {}: no names in it", shown(list)));
  }
  if (names.empty()) throw UsageError("no input file");
  return names;
}

std::set<FileId> input_files(const std::vector<Input>& inputs) {
  std::set<FileId> ids;
  for (const Input& in : inputs) {
    struct stat st {};
    // Standard input may be a file redirected by the shell, which fstat() identifies like a named
    // one. Inputs that cannot be examined and those that are no regular files are left out.
    const int got = in.path == "-" ? fstat(STDIN_FILENO, &st) : stat(in.path.c_str(), &st);
    if (got == 0 && S_ISREG(st.st_mode)) ids.insert({st.st_dev, st.st_ino});
  }
  return ids;
}

}  // namespace fcsview
