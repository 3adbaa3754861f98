#include "convert.h"

#include "names.h"
#include "temp_files.h"

#include <fcshost/trace.h>
#include <fcssheet/damage.h>
#include <fcssheet/sheet.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace fcsview {

namespace {

// Inputs spooled from a stream are this process's temporary files, removed
// on a signal.
fcssheet::SourceOptions source_options(off_t inMemoryUpTo = fcssheet::kInMemoryUpTo) {
  fcssheet::SourceOptions options;
  options.inMemoryUpTo = inMemoryUpTo;
  options.spool.directory = [] { return temp_files::directory(); };
  options.spool.create = [](std::string& pattern) { return temp_files::create(pattern); };
  options.spool.remove = [](const std::string& path) { temp_files::remove(path); };
  return options;
}

// With --strict, damage fails the conversion before any output is kept.
void check_strict(const fcshost::BlockFile& file, const ConvertSettings& settings,
                  const fcssheet::Checked* check) {
  if (!settings.strict) return;
  const fcssheet::DamageRecord damage = fcssheet::DamageRecord::of(file, check);
  if (!damage.empty())
    throw std::runtime_error(damage.entries().front().event + "; nothing written (--strict)");
}

// The cell limit in fcsview's words.
[[noreturn]] void cell_limit_failure(const fcssheet::CellLimitReached& e) {
  throw std::runtime_error(std::string(e.what()) + "; raise the limit with --max-cells N");
}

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

// Counts the cells with content on their way to the writers.
class CountedCells final : public SheetSink {
 public:
  CountedCells(SheetSink& to, uint64_t& count) : to_(to), count_(count) {}
  void begin(const SheetLayout& layout) override { to_.begin(layout); }
  void row_begin(int32_t row) override { to_.row_begin(row); }
  void cell(int32_t column, const Cell& cell) override {
    if (cell.type != CellType::Empty) ++count_;
    to_.cell(column, cell);
  }
  void row_end() override { to_.row_end(); }
  void end() override { to_.end(); }

 private:
  SheetSink& to_;
  uint64_t& count_;
};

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
                   std::vector<std::unique_ptr<OutputFile>>& files, const fcssheet::Checked* check,
                   uint64_t& cellsWritten) {
  fcssheet::SheetRead read(filter, file, settings.read, *settings.charset);
  if (check) read.set_check(*check);
  if (progress)
    read.find_extent([&](int32_t row) { progress(-1, row); });
  else
    read.find_extent();
  check_strict(file, settings, check);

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
  SheetSink& written = sinks.size() == 1 ? *sinks.front() : fanOut;
  CountedCells counted(written, cellsWritten);
  SheetSink& writers = settings.countCells ? counted : written;

  const std::string source = job_name(job.input, job.slice);
  SheetLayout layout;
  layout.source = source;
  fcssheet::ProgressHook delivered;
  if (progress)
    delivered = [&](int32_t row) {
      const double rows = std::max(1, layout.rows.last - layout.rows.first + 1);
      progress((row - layout.rows.first) / rows, row);
    };
  try {
    read.deliver(writers, layout, std::move(delivered));
  } catch (const fcssheet::SinkFailed& e) {
    // The reader keeps a writer's error as its message: a closed pipe
    // still ends the run quietly.
    if (std::any_of(files.begin(), files.end(), [](const auto& f) { return f->broken_pipe(); }))
      throw BrokenPipe(e.what());
    throw std::runtime_error(e.what());
  }
  check_strict(file, settings, check);
  writers.end();
}

// A walk of the sheet within the rows and columns asked for, as the filter
// delivers it, for `receiver` (the trace, or the reader itself).
void walk_sheet(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                fcssheet::SheetReader& reader, fcshost::Receiver& receiver) {
  fcshost::Stream stream(filter, file, receiver);
  fcssheet::open_sheet(stream);
  reader.begin_walk();
  reader.run(stream);
}

// The trace: the host calls of opening the stream, starting its section and
// reading it (within the rows and columns asked for), as the filter makes
// them. Not trimmed: it shows what the filter delivers.
void convert_trace(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                   const Target& target, const ConvertSettings& settings,
                   std::vector<std::unique_ptr<OutputFile>>& files,
                   const fcssheet::Checked* check) {
  files.push_back(open_output(target, OutputFile::Kind::Text));
  OutputFile& out = *files.back();
  fcssheet::SheetReader reader(settings.read, *settings.charset);
  fcshost::TraceRecorder recorder(&reader, out.stream());
  walk_sheet(filter, file, reader, recorder);
  recorder.flush();
  fcssheet::check_cell_limit(reader);
  check_strict(file, settings, check);
}

// The sheet itself: the bytes the filter reads, that is the rebuilt sheet
// of a rescued input and the input unchanged otherwise.
void write_sheet(fcshost::BlockFile& file, const Target& target,
                 std::vector<std::unique_ptr<OutputFile>>& files) {
  files.push_back(open_output(target, OutputFile::Kind::Binary));
  OutputFile& out = *files.back();
  const fcssheet::FileBytes bytes(file);
  const auto span = bytes.bytes();
  if (!span.empty() && std::fwrite(span.data(), 1, span.size(), out.stream()) != span.size())
    out.write_failed(errno);
}

// The first line of a NAME.rescue.txt, after the input's name.
constexpr std::string_view kRescueNoteHead =
    ": converted from the sheet rebuilt of its sound parts";

// NAME.rescue.txt of a rescued input: what the rebuilt sheet leaves out,
// one line each, then every warning; its file is committed with the
// outputs.
void write_rescue_notes(const Job& job, const std::vector<std::string>& leftOut,
                        const std::vector<std::string>& warnings,
                        std::vector<std::unique_ptr<OutputFile>>& files) {
  files.push_back(open_output(*job.notes, OutputFile::Kind::Text));
  OutputFile& out = *files.back();
  std::string text = job_name(job.input, job.slice);
  text += kRescueNoteHead;
  text += '\n';
  for (const std::string& l : leftOut) text += l + "\n";
  if (leftOut.empty()) text += "nothing was left out\n";
  text += "The damage found:\n";
  for (const std::string& w : warnings) text += w + "\n";
  if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size())
    out.write_failed(errno);
}

// A descriptor of an input, closed when it goes out of scope.
struct OpenInput {
  int fd;
  explicit OpenInput(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw fcssheet::SourceError("open", std::strerror(errno), errno);
  }
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;
  ~OpenInput() { close(fd); }
};

// The sheet inside an input, as a memory file of its bytes.
std::unique_ptr<fcshost::BlockFile> open_slice(const std::string& input, const SheetSlice& slice) {
  const OpenInput in(input);
  return fcshost::BlockFile::from_memory(slice_bytes(descriptor_reader(in.fd), slice), input);
}

// The sheet a file holds beyond the one it begins with (past `end`, where
// that one ends), or the one it holds though it is none itself (end 0).
// Looked for in the input's own bytes: its file, when the host file holds
// a rebuilt sheet. A search that fails says nothing.
std::optional<std::string> sheet_behind(const std::string& input, fcshost::BlockFile& file,
                                        bool rebuilt, uint64_t end) {
  try {
    if (!rebuilt) return late_sheet(block_file_reader(file), file.size(), end, end > 0);
    if (input == "-") return std::nullopt;
    const OpenInput in(input);
    struct stat st {};
    if (fstat(in.fd, &st) != 0) return std::nullopt;
    return late_sheet(descriptor_reader(in.fd), static_cast<uint64_t>(st.st_size), end, end > 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Where the sheet a report is of ends, when bytes lie behind it.
std::optional<uint64_t> end_of_sheet(const fcscheck::Report& report) {
  for (const fcscheck::Note& n : report.notes)
    if (n.part == fcscheck::Part::AfterEnd) return n.offset;
  return std::nullopt;
}

}  // namespace

bool is_rescue_note(std::string_view firstLine) { return firstLine.ends_with(kRescueNoteHead); }

std::string job_name(const std::string& input, const std::optional<SheetSlice>& slice) {
  return slice ? slice_name(display_name(input), *slice) : display_name(input);
}

CheckOutcome check_input(const std::string& input, const std::optional<SheetSlice>& slice) {
  CheckOutcome outcome;
  try {
    auto file = slice ? open_slice(input, *slice)
                      : fcssheet::open_source(input, fcssheet::InputUse::Convert, nullptr,
                                              source_options());
    outcome.report = fcssheet::check_bytes(*file);
    const Fingerprint bytes =
        slice ? fingerprint(descriptor_reader(OpenInput(input).fd), slice->offset, slice->length)
              : fingerprint(block_file_reader(*file));
    outcome.size = bytes.size;
    outcome.sha256 = bytes.sha256;
    if (!slice && outcome.size > 0) {
      if (!outcome.report.sheet)
        outcome.lateSheet = sheet_behind(input, *file, false, 0);
      else if (const std::optional<uint64_t> end = end_of_sheet(outcome.report))
        outcome.lateSheet = sheet_behind(input, *file, false, *end);
    }
  } catch (const std::exception& e) {
    // A refused allocation, or one a layer below carried on as its message.
    outcome.outOfMemory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                          std::string_view(e.what()) == std::bad_alloc().what();
    if (!outcome.outOfMemory) try {
        outcome.error = e.what();
      } catch (const std::bad_alloc&) {
        outcome.outOfMemory = true;
      }
    if (outcome.outOfMemory) outcome.report = {};
  }
  return outcome;
}

Identity identify(const std::shared_ptr<fcshost::Filter>& filter, const std::string& input,
                  const std::optional<SheetSlice>& slice) {
  if (!slice) return fcssheet::identify(filter, input, source_options());
  try {
    return fcssheet::identify(*filter, *open_slice(input, *slice));
  } catch (const std::exception& e) {
    Identity id;
    id.description = e.what();
    return id;
  }
}

ConvertResult convert(const std::shared_ptr<fcshost::Filter>& filter, const Job& job,
                      const ConvertSettings& settings, const ConvertProgress& progress,
                      Fingerprint* input) {
  fcssheet::CheckedSource source;
  if (job.slice) {
    source.file = open_slice(job.input, *job.slice);
    if (input)
      *input = fingerprint(descriptor_reader(OpenInput(job.input).fd), job.slice->offset,
                           job.slice->length);
  } else {
    source.file =
        fcssheet::open_source(job.input, fcssheet::InputUse::Convert, filter, source_options());
    // The bytes read, before a rescue puts the rebuilt sheet in their place.
    if (input) *input = fingerprint(block_file_reader(*source.file));
  }
  source.check = fcssheet::check_file(source.file, settings.rescue);
  ConvertResult result;
  try {
    result = convert_file(filter, *source.file, job, settings, progress, &source.check);
  } catch (const NotThisFormat& e) {
    // A sheet all the same (the checker and --identify say so), read as it
    // stands under --no-rescue: a failure, not another format.
    if (const std::optional<std::string> why = fcssheet::refused_sheet(*source.file))
      throw std::runtime_error("damaged: " + *why + "; the filter refuses it as it stands");
    // A sheet behind other bytes: a failure that names the way to it.
    if (!job.slice && source.file->size() > 0)
      if (const std::optional<std::string> late = sheet_behind(job.input, *source.file, false, 0))
        throw std::runtime_error(std::string(e.what()) + "; " + *late);
    throw;
  }
  if (!job.slice)
    if (const std::optional<uint64_t> end = end_of_sheet(source.check.report))
      if (std::optional<std::string> another =
              sheet_behind(job.input, *source.file, source.check.rescued, *end))
        result.notes.push_back(std::move(*another));
  return result;
}

ConvertResult convert_file(const std::shared_ptr<fcshost::Filter>& filter, fcshost::BlockFile& file,
                           const Job& job, const ConvertSettings& settings,
                           const ConvertProgress& progress, const fcssheet::Checked* check) {
  std::vector<const Target*> sheetTargets;
  for (const Target& t : job.targets)
    if (t.format != Format::Trace && t.format != Format::Sheet) sheetTargets.push_back(&t);
  std::vector<std::unique_ptr<OutputFile>> files;  // removed unless all are committed
  ConvertResult result;
  try {
    if (!sheetTargets.empty()) {
      convert_sheet(filter, file, job, sheetTargets, settings, progress, files, check,
                    result.cellsWritten);
    } else if (settings.strict) {
      // The trace is written as the filter calls, standard output included:
      // under --strict the sheet is walked first, so damage stops it before
      // a line is written.
      fcssheet::SheetReader reader(settings.read, *settings.charset);
      walk_sheet(filter, file, reader, reader);
      check_strict(file, settings, check);
    }
    for (const Target& t : job.targets) {
      if (t.format == Format::Trace) convert_trace(filter, file, t, settings, files, check);
      if (t.format == Format::Sheet) write_sheet(file, t, files);
    }
  } catch (const fcssheet::CellLimitReached& e) {
    cell_limit_failure(e);
  }
  result.warnings = fcssheet::DamageRecord::of(file, check).sentences();
  if (check) result.cellsAffected = check->report.cellsAffected;
  if (check && check->rescued) {
    result.rescued = true;
    result.leftOut = check->leftOut;
    if (job.notes) {
      write_rescue_notes(job, result.leftOut, result.warnings, files);
      result.notesPath = job.notes->path;
    }
  }
  std::vector<OutputFile*> all;
  for (auto& f : files) all.push_back(f.get());
  commit_all(all);
  return result;
}

}  // namespace fcsview
