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

}  // namespace

OutputPlace FileSystemLookup::locate_below(const std::string& below,
                                           const std::string& path) const {
  if (!root_) throw std::logic_error("no output directory to look up " + path + " in");
  return locate_output_below(*root_, below, path);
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
                const std::string& outputDir, const std::shared_ptr<const OutputRoot>& root,
                const std::set<FileId>& inputIds, const OutputLookup& lookup) {
  Plan plan;
  // The output below the directory -> its input. No link is followed
  // there, so two names below it are one file only when they are equal.
  std::map<fs::path, std::string> outputOf;
  for (const Input& in : inputs) {
    Job job{in.path, {}};
    std::vector<fs::path> places;
    std::string refusal;
    bool clash = false;  // skipped: another input writes the output; else failed
    for (Format f : formats) {
      fs::path below = in.stem;
      below += extension_of(f);
      below = below.lexically_normal();
      const std::string target = (fs::path(outputDir) / below).string();
      OutputPlace place;
      try {
        place = lookup.locate_below(below.string(), target);
      } catch (const std::exception& e) {
        refusal = e.what();
        break;
      }
      if (is_input(place, inputIds)) {
        refusal = fmt::format("its output {} is an input of this run", shown(target));
        break;
      }
      if (const auto it = outputOf.find(below); it != outputOf.end()) {
        refusal = fmt::format("its output {} is also the output of {}", shown(target),
                              shown_name(it->second));
        clash = true;
        break;
      }
      job.targets.push_back({f, target, root, below.string()});
      places.push_back(below);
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

std::shared_ptr<const OutputRoot> make_output_root(const std::string& outputDir) {
  std::error_code ec;
  fs::create_directories(outputDir, ec);
  if (ec || !fs::is_directory(outputDir))
    throw std::runtime_error(fmt::format("cannot create the output directory {}: {}",
                                         shown(outputDir), ec ? ec.message() : "Not a directory"));
  return std::make_shared<const OutputRoot>(outputDir);
}

}  // namespace fcsview
