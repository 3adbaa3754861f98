/*
 * Decides where converted sheets land and turns the inputs that can be placed into jobs.
 * plan_single() serves one input with one output; a batch starts from make_output_root(), and
 * plan_batch() then settles the stems, places the outputs and last hands over to plan_notes(). An
 * input that cannot be placed becomes a refusal line and the others go on, while a wrong
 * combination of options throws UsageError. Places are asked of an OutputLookup, and InputIds
 * tells whether a place found is one of the inputs.
 */
#include "plan.h"

#include "names.h"
#include "status.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace fcsview {

namespace {

namespace fs = std::filesystem;

// Kind and id are tested before contains(), which may have to read the ids of the inputs: a place
// that is absent, or that carries no id (inode and device both 0), is settled without that.
bool is_input(const OutputPlace& place, const InputIds& inputs) {
  return place.kind != OutputPlace::Kind::Absent && (place.inode != 0 || place.device != 0) &&
         inputs.contains({place.device, place.inode});
}

}  // namespace

bool InputIds::contains(const FileId& id) const {
  // The first call fills ids_ and later ones reuse it. inputs_ is null only when the set itself
  // was given, and then ids_ is filled from the start. A vector given instead must live until this
  // first call.
  if (!ids_) ids_ = input_files(*inputs_);
  return ids_->contains(id);
}

OutputPlace FileSystemLookup::locate_below(const std::string& below,
                                           const std::string& path) const {
  if (!root_) throw std::logic_error("no output directory to look up " + path + " in");
  const fs::path b = below;
  // For "a/B.csv" the folder is "a" and the name looked for "B.csv"; an output at the top has the
  // folder "". The names are those of the first look: outputs planned since are told apart by
  // outputOf in plan_batch().
  const std::string folder = b.parent_path().string();
  auto it = folders_.find(folder);
  if (it == folders_.end()) it = folders_.emplace(folder, names_below(*root_, folder)).first;
  // A folder that could not be read holds nullopt, which proves no absence: its outputs, like
  // names that are there, go on to the full lookup.
  if (it->second && !it->second->contains(b.filename().string())) {
    OutputPlace absent;
    absent.path = path;
    return absent;
  }
  return locate_output_below(*root_, below, path);
}

OutputPlace FileSystemLookup::locate(const std::string& path) const { return locate_output(path); }

std::string FileSystemLookup::first_line_below(const std::string& below) const {
  // A note's first line: the input's name (one line, as messages show it) and a sentence.
  constexpr size_t kMost = 8192;
  return root_ ? fcsview::first_line_below(*root_, below, kMost) : std::string();
}

Plan plan_single(const Inputs& inputs, const std::vector<Format>& formats,
                 const std::string& output, const StandardOutput& standardOutput,
                 const InputIds& inputIds, const OutputLookup& lookup) {
  if (inputs.files.size() != 1 || inputs.sawDirectory)
    throw UsageError("several inputs are converted into a directory: name it with -d DIR");
  if (formats.size() != 1)
    throw UsageError("several formats are written into a directory: name it with -d DIR");
  std::string target = output.empty() || names_standard_output(output) ? "-" : output;
  Plan plan;
  const std::string& input = inputs.files[0].path;
  // A link to the file of standard output is standard output.
  std::optional<OutputPlace> place;
  // An output that cannot be placed is a refusal of this input, but running out of memory is not
  // the output's doing and goes up. A file name can come back as "-" too, and counts as standard
  // output from there on.
  try {
    place = lookup.locate(target);
    if (place->path == "-") target = "-";
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    plan.refusals.push_back(fmt::format("fcsview: {}: {}", shown_name(input), e.what()));
  }
  // Stands before the return for a missing place, so that a binary format for a terminal is a
  // UsageError even when the lookup has already left a refusal.
  if (target == "-" && is_binary(formats[0]) && standardOutput.terminal)
    throw UsageError(
        fmt::format("{} is not for a terminal: name a file with -o FILE", name_of(formats[0])));
  if (!place) return plan;
  if (target == "-" && standardOutput.closed)
    plan.refusals.push_back(fmt::format("fcsview: {}: cannot write standard output: {}",
                                        shown_name(input), std::strerror(EBADF)));
  else if (is_input(*place, inputIds))
    plan.refusals.push_back(fmt::format("fcsview: {}: its output {} is an input of this run",
                                        shown_name(input),
                                        target == "-" ? "(standard output)" : shown(target)));
  else
    plan.jobs.push_back({input, {{formats[0], target}}, inputs.files[0].slice});
  return plan;
}

namespace {

// The stem of an input's outputs, with its extension kept when asked:
// "BUDGET.SS" for BUDGET.SS, which the outputs then follow
// ("BUDGET.SS.csv"); and a sheet inside it, @OFFSET ("disk.img@4096").
fs::path output_stem(const Input& in, bool withExtension) {
  fs::path stem = in.stem;
  // += joins without a separator, where /= would make a folder. The extension goes before the
  // offset: the stem "disk" with a sheet at 4096 gives "disk@4096", or "disk.img@4096" with the
  // extension kept.
  if (withExtension && in.path != "-") stem += fs::path(in.path).extension();
  if (in.slice) stem += "@" + std::to_string(in.slice->offset);
  return stem;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// The NAME.rescue.txt of each job, once every output is planned: STEM.rescue.txt,
// else with its input's extension kept. A note takes no output's place,
// no other note's, no input's, and replaces no file there but a note of
// an earlier run; a job whose note finds no place fails.
void plan_notes(const std::vector<Input>& inputs, const std::vector<fs::path>& stems,
                const std::string& outputDir, const std::shared_ptr<const OutputRoot>& root,
                const InputIds& inputIds, const OutputLookup& lookup,
                const std::unordered_map<std::string, std::string>& outputOf,
                const std::vector<size_t>& inputOf, Plan& plan) {
  const auto note_below = [](fs::path stem) {
    stem += ".rescue.txt";
    return stem.lexically_normal();
  };
  std::unordered_map<std::string, std::string> noteOf;
  std::vector<Job> jobs;
  jobs.reserve(plan.jobs.size());
  for (size_t j = 0; j < plan.jobs.size(); ++j) {
    const Input& in = inputs[inputOf[j]];
    const std::string name = job_name(in.path, in.slice);
    std::vector<fs::path> candidates{note_below(stems[inputOf[j]])};
    // When the stem already carries its extension both candidates are equal and there is no second
    // try. Otherwise BUDGET.SS tries BUDGET.rescue.txt, then BUDGET.SS.rescue.txt.
    if (const fs::path kept = note_below(output_stem(in, true)); kept != candidates.front())
      candidates.push_back(kept);
    std::string why;
    for (const fs::path& below : candidates) {
      const std::string target = (fs::path(outputDir) / below).string();
      // outputOf holds the outputs of the whole batch by now, so the output of a later input also
      // keeps its name from this note.
      if (const auto it = outputOf.find(below.native()); it != outputOf.end()) {
        why = fmt::format("its note {} is the output of {}", shown(target), shown(it->second));
        continue;
      }
      if (const auto it = noteOf.find(below.native()); it != noteOf.end()) {
        why = fmt::format("its note {} is the note of {}", shown(target), shown(it->second));
        continue;
      }
      try {
        const OutputPlace place = lookup.locate_below(below.string(), target);
        if (is_input(place, inputIds)) {
          why = fmt::format("its note {} is an input of this run", shown(target));
          continue;
        }
        // The order matters: an absent place passes, and the first line is read of a regular file
        // alone, so a folder or a pipe is refused unread.
        if (place.kind != OutputPlace::Kind::Absent &&
            !(place.kind == OutputPlace::Kind::Regular &&
              is_rescue_note(lookup.first_line_below(below.string())))) {
          why =
              fmt::format("its note {} would replace a file fcsview did not write", shown(target));
          continue;
        }
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        why = e.what();
        continue;
      }
      plan.jobs[j].notes = Target{Format::Table, target, root, below.string()};
      noteOf.emplace(below.native(), name);
      break;
    }
    if (plan.jobs[j].notes) {
      jobs.push_back(std::move(plan.jobs[j]));
    } else {
      // record_refusals() in report.cpp finds the reason again by this exact form: "fcsview: ",
      // the name as in failedInputs, ": ". A change to it must be made there and in plan_batch()
      // as well.
      plan.failedInputs.push_back(shown(name));
      plan.refusals.push_back(fmt::format("fcsview: {}: {}", plan.failedInputs.back(), why));
      ++plan.failed;
    }
  }
  plan.jobs = std::move(jobs);
}

}  // namespace

// Works in three passes whose order matters: the stems, from which outputs are named; the outputs,
// input by input; then the notes, which must know every output. stems runs parallel to inputs, but
// plan.jobs does not, as refused inputs leave no job.
Plan plan_batch(const std::vector<Input>& inputs, const std::vector<Format>& formats,
                const std::string& outputDir, const std::shared_ptr<const OutputRoot>& root,
                const InputIds& inputIds, const OutputLookup& lookup, const BatchNaming& naming) {
  const bool keepExtensions = naming.keepExtensions;
  Plan plan;
  // Inputs of one stem would share their outputs: each of them keeps its
  // extension in its outputs' names instead, said once for the stem.
  std::vector<fs::path> stems;
  stems.reserve(inputs.size());
  // Ordered by stem, so the notes about shared stems come out in the same order however the inputs
  // are given. With keepExtensions it stays empty and the loop over it does nothing.
  std::map<std::string, std::vector<size_t>> ofStem;
  for (size_t i = 0; i < inputs.size(); ++i) {
    stems.push_back(output_stem(inputs[i], keepExtensions));
    if (!keepExtensions) ofStem[stems.back().lexically_normal().native()].push_back(i);
  }
  const auto output_below = [&](const fs::path& stem, Format f) {
    fs::path below = stem;
    below += extension_of(f);
    return below.lexically_normal();
  };
  for (const auto& [stem, group] : ofStem) {
    std::set<std::string> extended;
    for (const size_t i : group) extended.insert(output_stem(inputs[i], true).native());
    // BUDGET.SS and BUDGET.BAK make a group of 2 with 2 extended stems, so both change. BUDGET.SS
    // named twice makes 2 and 1: an extension would not part them, and the second is refused
    // further down.
    if (group.size() < 2 || extended.size() < 2) continue;
    std::vector<std::string> names, outputs;
    for (const size_t i : group) {
      stems[i] = output_stem(inputs[i], true);
      names.push_back(shown(job_name(inputs[i].path, inputs[i].slice)));
      outputs.push_back(shown(output_below(stems[i], formats.front()).filename().string()));
    }
    plan.notes.push_back(fmt::format(
        "fcsview: {} would share the output {}: each output keeps its input's extension ({})",
        listed(names), shown((fs::path(outputDir) / output_below(stem, formats.front())).string()),
        listed(outputs)));
  }

  // The output below the directory -> its input. No link is followed
  // there, so two names below it are one file only when they are equal.
  std::unordered_map<std::string, std::string> outputOf;
  // With the second of three inputs refused this is {0, 2}.
  std::vector<size_t> inputOf;  // of each job
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    Job job{in.path, {}, in.slice};
    // Held back until every format has its place, so an input refused halfway takes no name from
    // the inputs after it.
    std::vector<std::string> places;
    std::string refusal;
    for (Format f : formats) {
      const fs::path below = output_below(stems[i], f);
      const std::string target = (fs::path(outputDir) / below).string();
      OutputPlace place;
      try {
        place = lookup.locate_below(below.string(), target);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        refusal = e.what();
        break;
      }
      if (is_input(place, inputIds)) {
        refusal = fmt::format("its output {} is an input of this run", shown(target));
        break;
      }
      // Left after the extensions: an input named twice, or inputs of one
      // name from several folders.
      if (const auto it = outputOf.find(below.native()); it != outputOf.end()) {
        refusal =
            fmt::format("its output {} is also the output of {}", shown(target), shown(it->second));
        break;
      }
      job.targets.push_back({f, target, root, below.string()});
      places.push_back(below.native());
    }
    if (!refusal.empty()) {
      plan.failedInputs.push_back(shown(job_name(in.path, in.slice)));
      plan.refusals.push_back(fmt::format("fcsview: {}: {}", plan.failedInputs.back(), refusal));
      ++plan.failed;
      continue;
    }
    for (std::string& p : places) outputOf.emplace(std::move(p), job_name(in.path, in.slice));
    plan.jobs.push_back(std::move(job));
    inputOf.push_back(i);
  }
  if (naming.rescueNotes)
    plan_notes(inputs, stems, outputDir, root, inputIds, lookup, outputOf, inputOf, plan);
  return plan;
}

std::shared_ptr<const OutputRoot> make_output_root(const std::string& outputDir) {
  std::error_code ec;
  // A directory that is there already is no error to create_directories(). is_directory() catches
  // a path that is something else while ec is clear; the message then brings its own words, as ec
  // has none.
  fs::create_directories(outputDir, ec);
  if (ec || !fs::is_directory(outputDir))
    throw std::runtime_error(fmt::format("cannot create the output directory {}: {}",
                                         shown(outputDir), ec ? ec.message() : "Not a directory"));
  return std::make_shared<const OutputRoot>(outputDir);
}

}  // namespace fcsview
