#include "convert.h"

#include "names.h"

#include <fcntl.h>
#include <fcshost/trace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fcsview {

namespace {

constexpr std::string_view kNotThisFormat = "not a First Choice spreadsheet";
// The header's format mark ends here: a file cut shorter is no sheet at all.
constexpr uint64_t kFormatMarkEnd = 12;

// What happened, without what it means for the cells.
std::string damage_event(const fcshost::Damage& d) {
  switch (d.kind) {
    case fcshost::Damage::PastEnd:
      return fmt::format("the sheet continues past the end of the file ({} bytes)", d.fileSize);
    case fcshost::Damage::ReadFailed: {
      char buffer[128];  // strerror_r (GNU form): safe on several threads, unlike strerror
      return fmt::format("read error ({}) at byte {}", strerror_r(d.error, buffer, sizeof buffer),
                         d.offset);
    }
    case fcshost::Damage::PageLoadFailed:
      return fmt::format("position-table page {} could not be loaded", d.page);
    case fcshost::Damage::None:
      break;
  }
  return {};
}

// Why the filter refused a file: a read that failed, or a file that holds
// the format mark but ends before the sheet begins, else another format.
std::string open_failure(const fcshost::Damage& d) {
  if (d.kind == fcshost::Damage::ReadFailed) return damage_event(d);
  if (d.kind == fcshost::Damage::PastEnd && d.fileSize >= kFormatMarkEnd)
    return fmt::format("the file ends after {} bytes, before the sheet begins", d.fileSize);
  return std::string(kNotThisFormat);
}

// With --strict, damage fails the conversion before any output is kept.
void check_strict(const fcshost::BlockFile& file, const ConvertSettings& settings) {
  if (settings.strict && file.damage())
    throw std::runtime_error(damage_event(file.damage()) + "; nothing written (--strict)");
}
constexpr size_t kHeaderBytes = 4096;  // of a stream that is identified: the header and more
constexpr size_t kReadChunk = size_t{1} << 16;

// Hands every call to each of several writers.
class FanOut final : public SheetSink {
 public:
  explicit FanOut(std::vector<std::unique_ptr<SheetSink>>& sinks) : sinks_(sinks) {}
  void begin(const SheetLayout& layout) override {
    for (auto& s : sinks_) s->begin(layout);
  }
  void row_begin(int32_t row) override {
    for (auto& s : sinks_) s->row_begin(row);
  }
  void cell(int32_t column, const Cell& cell) override {
    for (auto& s : sinks_) s->cell(column, cell);
  }
  void row_end() override {
    for (auto& s : sinks_) s->row_end();
  }
  void end() override {
    for (auto& s : sinks_) s->end();
  }

 private:
  std::vector<std::unique_ptr<SheetSink>>& sinks_;
};

// Opens the stream and starts its section; throws when the filter does not
// accept the file. Returns the format name the filter gives.
std::string open_sheet(fcshost::Stream& stream) {
  FileInfo info{};
  if (stream.open(FCS_FILE_TYPE_ID, &info) != 0) {
    // A file of another format is skipped in a batch; one that cannot be
    // read, or ends before its sheet, has failed.
    const std::string why = open_failure(stream.damage());
    if (why == kNotThisFormat) throw NotThisFormat();
    throw std::runtime_error(why);
  }
  stream.section();
  return std::string(info.formatName, strnlen(info.formatName, sizeof info.formatName));
}

void check_limit(const SheetReader& reader, const ReadOptions& options) {
  if (reader.stopped() != SheetReader::Stop::CellLimit) return;
  throw std::runtime_error(
      fmt::format("stopped at the cell limit of {} cells, at row {} of a sheet of {} columns; "
                  "raise the limit with --max-cells N",
                  options.maxCells, reader.row(), reader.column_count()));
}

// A target's file: below the output directory's descriptor when it has one.
std::unique_ptr<OutputFile> open_output(const Target& target, OutputFile::Kind kind) {
  if (target.root)
    return std::make_unique<OutputFile>(*target.root, target.below, target.path, kind);
  return std::make_unique<OutputFile>(target.path, kind);
}

// Reads the sheet into writers of its targets; their files are returned
// complete but not yet committed.
void convert_sheet(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                   const Job& job, const std::vector<const Target*>& targets,
                   const ConvertSettings& settings, const ConvertProgress& progress,
                   std::vector<std::unique_ptr<OutputFile>>& files) {
  SheetReader reader(settings.read, *settings.charset);
  fcshost::Stream stream(filter, file, reader);
  const std::string formatName = open_sheet(stream);
  const FcsSave corner = stream.save();

  if (progress) reader.set_progress([&](int32_t row) { progress(-1, row); });
  reader.find_extent(stream, corner);
  check_limit(reader, settings.read);
  check_strict(file, settings);

  std::vector<std::unique_ptr<SheetSink>> sinks;
  for (const Target* t : targets) {
    // Damage may turn up while the cells are written: under --strict even
    // standard output is held in a file until the sheet has been read.
    files.push_back(open_output(*t, is_binary(t->format) || settings.strict
                                        ? OutputFile::Kind::Binary
                                        : OutputFile::Kind::Text));
    sinks.push_back(make_writer(t->format, *files.back(), settings.writer));
  }
  // One writer is called directly; several through the fan-out.
  FanOut fanOut(sinks);
  SheetSink& writers = sinks.size() == 1 ? *sinks.front() : fanOut;

  const std::string source = display_name(job.input);
  SheetLayout layout;
  layout.source = source;
  layout.formatName = formatName;
  stream.restore(corner);
  reader.begin_delivery(writers, layout);
  if (progress) {
    const double rows = std::max(1, layout.rows.last - layout.rows.first + 1);
    reader.set_progress(
        [&, rows](int32_t row) { progress((row - layout.rows.first) / rows, row); });
  }
  writers.begin(layout);
  reader.run(stream);
  if (reader.stopped() == SheetReader::Stop::SinkFailed) {
    // The reader keeps a writer's error as its message: a closed pipe
    // still ends the run quietly.
    if (std::any_of(files.begin(), files.end(), [](const auto& f) { return f->broken_pipe(); }))
      throw BrokenPipe(reader.sink_error());
    throw std::runtime_error(reader.sink_error());
  }
  check_strict(file, settings);
  std::vector<std::string> warnings;
  if (file.damage()) warnings.push_back(describe_damage(file.damage()));
  layout.warnings = warnings;
  writers.end();
}

// The trace: the host calls of opening the stream, starting its section and
// reading it (within the rows and columns asked for), as the filter makes
// them. Not trimmed: it shows what the filter delivers.
void convert_trace(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                   const Target& target, const ConvertSettings& settings,
                   std::vector<std::unique_ptr<OutputFile>>& files) {
  files.push_back(open_output(target, OutputFile::Kind::Text));
  OutputFile& out = *files.back();
  SheetReader reader(settings.read, *settings.charset);
  fcshost::TraceRecorder recorder(&reader, out.stream());
  fcshost::Stream stream(filter, file, recorder);
  open_sheet(stream);
  reader.begin_walk();
  reader.run(stream);
  recorder.flush();
  check_limit(reader, settings.read);
  check_strict(file, settings);
}

}  // namespace

std::string describe_damage(const fcshost::Damage& damage) {
  switch (damage.kind) {
    case fcshost::Damage::PastEnd:
      return damage_event(damage) + "; cells from there on are empty";
    case fcshost::Damage::ReadFailed:
      return damage_event(damage) + "; cells from there on may be empty or wrong";
    case fcshost::Damage::PageLoadFailed:
      return damage_event(damage) + "; the cells it locates are empty";
    case fcshost::Damage::None:
      break;
  }
  return {};
}

namespace {

// A descriptor closed when it goes out of scope.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

[[noreturn]] void cannot(std::string_view what, int error) {
  throw std::runtime_error(fmt::format("cannot {}: {}", what, std::strerror(error)));
}

// Appends what `fd` holds to `bytes` until they hold `upTo` bytes or the
// input ends. Returns whether it ended.
bool read_into(int fd, std::vector<uint8_t>& bytes, size_t upTo) {
  while (bytes.size() < upTo) {
    const size_t old = bytes.size();
    bytes.resize(std::min(upTo, old + kReadChunk));
    const ssize_t n = read(fd, bytes.data() + old, bytes.size() - old);
    const int error = errno;
    bytes.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && error == EINTR) continue;
    if (n < 0) cannot("read", error);
    if (n == 0) return true;
  }
  return false;
}

void write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) cannot(fmt::format("spool the input to {}", temp_files::directory()), errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Whether the filter accepts the file; `answer` becomes the format name it
// gives, or why not.
bool accepts(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
             std::string& answer) {
  fcshost::Receiver quiet;
  fcshost::Stream stream(filter, file, quiet);
  FileInfo info{};
  if (stream.open(FCS_FILE_TYPE_ID, &info) != 0) {
    answer = open_failure(stream.damage());
    return false;
  }
  answer.assign(info.formatName, strnlen(info.formatName, sizeof info.formatName));
  return true;
}

// A stream past its first `inMemoryUpTo` bytes: those and the rest go to a
// temporary file, which is removed as soon as the host file has it open.
std::unique_ptr<fcshost::BlockFile> spool(int fd, std::vector<uint8_t>& bytes) {
  std::string path = temp_files::directory() + "/fcsview-XXXXXX";
  Descriptor out(temp_files::create(path));
  if (out.fd < 0) cannot(fmt::format("spool the input to {}", temp_files::directory()), errno);
  struct Removal {
    const std::string& path;
    ~Removal() { temp_files::remove(path); }
  } removal{path};
  uint64_t total = 0;
  for (bool ended = false;;) {
    total += bytes.size();
    if (total > kStreamLimit)
      throw std::runtime_error(fmt::format(
          "cannot read: more than {} MiB, the most read from standard input, a fifo or a device; "
          "save it to a file and name that",
          kStreamLimit >> 20));
    write_all(out.fd, bytes.data(), bytes.size());
    bytes.clear();
    if (ended) break;
    ended = read_into(fd, bytes, kReadChunk * 16);
  }
  auto file = fcshost::BlockFile::open_path(path);
  if (!file) cannot("open the spooled input", errno);
  return file;
}

}  // namespace

std::unique_ptr<fcshost::BlockFile> open_input(const std::string& input, InputUse use,
                                               const std::shared_ptr<fcshost::Filter>& filter,
                                               off_t inMemoryUpTo) {
  const bool fromStdin = input == "-";
  Descriptor own(fromStdin ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fromStdin && own.fd < 0) cannot("open", errno);
  const int fd = fromStdin ? STDIN_FILENO : own.fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) cannot("read", errno);
  if (S_ISDIR(st.st_mode)) cannot("read", EISDIR);

  // The filter reads a cell at a time, each through a seek and a read of
  // the host file; from memory these cost no system call. A big regular
  // file is read from disk, and so is every regular file that is only
  // identified (the filter reads its header alone).
  const bool stream = fromStdin || !S_ISREG(st.st_mode);
  if (!stream && (use == InputUse::Identify || st.st_size > inMemoryUpTo)) {
    auto file = fcshost::BlockFile::open_path(input);
    if (!file) cannot("open", errno);
    return file;
  }
  std::vector<uint8_t> bytes;
  if (!stream) {
    bytes.reserve(static_cast<size_t>(st.st_size));
    read_into(fd, bytes, static_cast<size_t>(inMemoryUpTo));
    return fcshost::BlockFile::from_memory(std::move(bytes), input);
  }
  // Standard input, a fifo or a device: read as it comes, since the filter
  // seeks. Reading stops at a header that the filter refuses (what an
  // endless device gives); otherwise it takes up to kStreamLimit bytes.
  const bool ended = read_into(fd, bytes, kHeaderBytes);
  if (filter) {
    auto header = fcshost::BlockFile::from_memory(bytes, input);
    std::string answer;
    if (!accepts(filter, *header, answer)) {
      if (use == InputUse::Identify) return header;  // identify() tells why
      if (answer == kNotThisFormat) throw NotThisFormat();
      throw std::runtime_error(answer);
    }
    if (ended) return header;
  } else if (ended || use == InputUse::Identify) {
    return fcshost::BlockFile::from_memory(std::move(bytes), input);
  }
  if (read_into(fd, bytes, static_cast<size_t>(std::min<uint64_t>(inMemoryUpTo, kStreamLimit))))
    return fcshost::BlockFile::from_memory(std::move(bytes), input);
  return spool(fd, bytes);
}

Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input) {
  try {
    auto file = open_input(input, InputUse::Identify, filter);
    std::optional<std::string> format = fcshost::identify(*filter, *file);
    if (!format) return {false, open_failure(file->damage())};
    Identity id{true, std::move(*format)};
    // The counts and extents of the header, read as the filter reads them:
    // the last column and row are the greater of each pair (signed 16-bit).
    uint8_t header[300] = {};
    uint32_t got = 0;
    VwBlockFile* vw = file->vw();
    if (vw->seek(vw, 0, 0) == 0) vw->read(vw, header, sizeof header, &got);
    const auto i16 = [&](size_t at) {
      return static_cast<int16_t>(header[at] | header[at + 1] << 8);
    };
    id.version = header[30];
    id.lastColumn = std::max(i16(24), i16(292));
    id.lastRow = std::max(i16(26), i16(294));
    id.size = file->size();
    return id;
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

ConvertResult convert(const std::shared_ptr<fcshost::Filter>& filter, const Job& job,
                      const ConvertSettings& settings, const ConvertProgress& progress) {
  auto file = open_input(job.input, InputUse::Convert, filter);
  return convert_file(filter, *file, job, settings, progress);
}

ConvertResult convert_file(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                           const Job& job, const ConvertSettings& settings,
                           const ConvertProgress& progress) {
  std::vector<const Target*> sheetTargets;
  for (const Target& t : job.targets)
    if (t.format != Format::Trace) sheetTargets.push_back(&t);
  std::vector<std::unique_ptr<OutputFile>> files;  // removed unless all are committed
  if (!sheetTargets.empty()) {
    convert_sheet(filter, file, job, sheetTargets, settings, progress, files);
  } else if (settings.strict) {
    // The trace is written as the filter calls, standard output included:
    // under --strict the sheet is walked first, so damage stops it before
    // a line is written.
    SheetReader reader(settings.read, *settings.charset);
    fcshost::Stream stream(filter, file, reader);
    open_sheet(stream);
    reader.begin_walk();
    reader.run(stream);
    check_strict(file, settings);
  }
  for (const Target& t : job.targets)
    if (t.format == Format::Trace) convert_trace(filter, file, t, settings, files);
  std::vector<OutputFile*> all;
  for (auto& f : files) all.push_back(f.get());
  commit_all(all);
  ConvertResult result;
  if (file.damage()) result.warnings.push_back(describe_damage(file.damage()));
  return result;
}

}  // namespace fcsview
