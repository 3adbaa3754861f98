#include "plan.h"

#include "names.h"
#include "status.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

bool is_input(const OutputPlace& place, const std::set<FileId>& inputs) {
  return place.kind != OutputPlace::Kind::Absent && (place.inode != 0 || place.device != 0) &&
         inputs.contains({place.device, place.inode});
}

// Whether `path` lies inside the directory `root` (both resolved).
bool is_inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace

std::optional<fs::path> FileSystemLookup::resolved(const fs::path& path) const {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return p;
}

void FileSystemLookup::make_folder(const fs::path& folder) const {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

OutputPlace FileSystemLookup::locate(const std::string& path) const { return locate_output(path); }

Plan plan_single(const Inputs& inputs, const std::vector<Format>& formats,
                 const std::string& output, const StandardOutput& standardOutput,
                 const std::set<FileId>& inputIds, const OutputLookup& lookup) {
  if (inputs.files.size() != 1 || inputs.sawDirectory)
    throw UsageError("several inputs are converted into a directory: name it with -d DIR");
  if (formats.size() != 1)
    throw UsageError("several formats are written into a directory: name it with -d DIR");
  const std::string target = output.empty() ? "-" : output;
  if (target == "-" && is_binary(formats[0]) && standardOutput.terminal)
    throw UsageError(
        fmt::format("{} is not for a terminal: name a file with -o FILE", name_of(formats[0])));
  Plan plan;
  const std::string& input = inputs.files[0].path;
  try {
    if (target == "-" && standardOutput.closed)
      plan.refusals.push_back(fmt::format("fcsview: {}: cannot write standard output: {}",
                                          shown_name(input), std::strerror(EBADF)));
    else if (is_input(lookup.locate(target), inputIds))
      plan.refusals.push_back(fmt::format("fcsview: {}: its output {} is an input of this run",
                                          shown_name(input),
                                          target == "-" ? "(standard output)" : shown(target)));
    else
      plan.jobs.push_back({input, {{formats[0], target}}});
  } catch (const std::exception& e) {
    plan.refusals.push_back(fmt::format("fcsview: {}: {}", shown_name(input), e.what()));
  }
  return plan;
}

Plan plan_batch(const std::vector<Input>& inputs, const std::vector<Format>& formats,
                const std::string& outputDir, const fs::path& outputRoot,
                const std::set<FileId>& inputIds, const OutputLookup& lookup) {
  Plan plan;
  std::map<fs::path, std::string> outputOf;  // the file an output replaces -> its input
  for (const Input& in : inputs) {
    Job job{in.path, {}};
    std::vector<fs::path> places;
    std::string refusal;
    bool clash = false;  // skipped: another input writes the output; else failed
    for (Format f : formats) {
      fs::path target = fs::path(outputDir) / in.stem;
      target += extension_of(f);
      const auto leadsOut = [&] {
        return fmt::format("its output {} leads out of the output directory {}",
                           shown(target.string()), shown(outputDir));
      };
      // The folder first, so that no folder is made outside the directory.
      const std::optional<fs::path> folder = lookup.resolved(target.parent_path());
      if (!folder || !(*folder == outputRoot || is_inside(*folder, outputRoot))) {
        refusal = leadsOut();
        break;
      }
      lookup.make_folder(target.parent_path());
      OutputPlace place;
      try {
        place = lookup.locate(target.string());
      } catch (const std::exception& e) {
        refusal = e.what();
        break;
      }
      const std::optional<fs::path> lands = lookup.resolved(place.path);
      if (!lands || !is_inside(*lands, outputRoot)) {
        refusal = leadsOut();
        break;
      }
      if (is_input(place, inputIds)) {
        refusal = fmt::format("its output {} is an input of this run", shown(target.string()));
        break;
      }
      if (const auto it = outputOf.find(*lands); it != outputOf.end()) {
        refusal = fmt::format("its output {} is also the output of {}", shown(target.string()),
                              shown_name(it->second));
        clash = true;
        break;
      }
      job.targets.push_back({f, target.string()});
      places.push_back(*lands);
    }
    if (!refusal.empty()) {
      plan.refusals.push_back(fmt::format("fcsview: {}: {}", shown_name(in.path), refusal));
      ++(clash ? plan.skipped : plan.failed);
      continue;
    }
    for (const fs::path& p : places) outputOf.emplace(p, in.path);
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

fs::path make_output_root(const std::string& outputDir) {
  std::error_code ec;
  fs::create_directories(outputDir, ec);
  if (ec || !fs::is_directory(outputDir))
    throw std::runtime_error(fmt::format("cannot create the output directory {}: {}",
                                         shown(outputDir), ec ? ec.message() : "Not a directory"));
  fs::path root = fs::canonical(outputDir, ec);
  if (ec)
    throw std::runtime_error(
        fmt::format("cannot use the output directory {}: {}", shown(outputDir), ec.message()));
  return root;
}

}  // namespace fcsview
