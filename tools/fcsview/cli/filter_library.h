// The filter library fcsview loads, and how --version describes it.
#pragma once

#include <fcshost/host.h>

#include <memory>
#include <string>

namespace fcsview {

// The filter: the one named (--filter), else the one beside this program
// or installed with it (as the host finds it), else the loader's search
// path. Throws std::runtime_error when it cannot be loaded.
std::shared_ptr<fcshost::Filter> load_filter(const std::string& named);

// fcsview's version, and the build stamp of the filter ("Jan  5 2027 04:12:00").
const char* fcsview_version();
std::string filter_build_stamp(const fcshost::Filter& filter);

// --version: fcsview's version, then the filter as it describes itself
// (the file type of its identity record, the build stamp of its
// information items), or why it is not loaded. Returns the exit status.
int show_version(const std::string& filterPath);

}  // namespace fcsview
