// fcsfilter._core: the Python side of the reader. The filter reads with the
// interpreter lock released; the lock is taken back to turn each row of the
// batch read into a tuple of Python values. The package's pure-Python part
// (fcsfilter/__init__.py) gives the public names and registers its classes
// here with _set_types.
#include "reader.h"

#include <fcssheet/checked.h>
#include <fcssheet/source.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// After pybind11, which brings in Python.h.
#include <datetime.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace fcspy {

namespace {

// The package's classes, set once by _set_types. Kept for the life of the
// process: the module is never unloaded.
struct Types {
  PyObject* label = nullptr;           // fcsfilter.Label(str)
  PyObject* formatError = nullptr;     // fcsfilter.FormatError
  PyObject* damagedError = nullptr;    // fcsfilter.DamagedSheetError
  PyObject* damagedWarning = nullptr;  // fcsfilter.DamagedSheetWarning
  PyObject* cellLimitError = nullptr;  // fcsfilter.CellLimitError
};
Types types;

PyObject* checked(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  return made;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type != nullptr ? type : PyExc_RuntimeError, message.c_str());
  throw py::error_already_set();
}

// Thrown from code that runs without the interpreter lock once a Python
// error is set (the error indicator stays with the thread): the caller
// raises it when it holds the lock again.
struct PythonRaised {};

// A file the filter refused: another format (FormatError), one cut before
// its sheet (DamagedSheetError), both naming the file; or a read that
// failed (the OSError of its errno).
[[noreturn]] void raise_refused(const fcssheet::Refused& e, const py::object& filename,
                                const std::string& name) {
  switch (e.reason()) {
    case fcssheet::Refusal::Unreadable:
      PyErr_SetObject(PyExc_OSError, py::make_tuple(e.damage().error, e.what(), filename).ptr());
      throw py::error_already_set();
    case fcssheet::Refusal::CutBeforeSheet:
      raise(types.damagedError, name + ": " + e.what());
    case fcssheet::Refusal::NotASheet:
      break;
  }
  raise(types.formatError != nullptr ? types.formatError : PyExc_ValueError,
        name + ": " + e.what());
}

// Runs `open` without the interpreter lock, and raises what it throws as
// Python does: a source that cannot be opened or read as the OSError of its
// errno, naming `filename` (None for bytes); a refused file as
// raise_refused says.
template <class Open>
auto opening(const py::object& filename, const std::string& name, Open open) -> decltype(open()) {
  try {
    py::gil_scoped_release nogil;
    return open();
  } catch (const fcssheet::SourceError& e) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error(), e.reason(), filename).ptr());
    throw py::error_already_set();
  } catch (const fcssheet::Refused& e) {
    raise_refused(e, filename, name);
  } catch (const PythonRaised&) {
    throw py::error_already_set();
  }
}

// A stream read through `read(n)`, a function of the package that gives at
// most n bytes of a binary file object, and nothing at its end. Called
// without the interpreter lock, it takes it for each call.
fcssheet::ReadSome python_reader(const py::object& read) {
  return [&read](uint8_t* to, size_t n) -> size_t {
    py::gil_scoped_acquire gil;
    try {
      const py::object data = read(n);
      Py_buffer view;
      if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
      const auto got = static_cast<size_t>(view.len);
      if (got <= n) std::memcpy(to, view.buf, got);
      PyBuffer_Release(&view);
      if (got > n) {
        PyErr_SetString(PyExc_ValueError, "read() gave more bytes than were asked for");
        throw PythonRaised{};
      }
      return got;
    } catch (py::error_already_set& e) {
      e.restore();
      throw PythonRaised{};
    }
  };
}

// A host file over a copy of the bytes of a buffer.
std::unique_ptr<fcshost::BlockFile> memory_file(const py::object& data) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  const auto* bytes = static_cast<const uint8_t*>(view.buf);
  std::vector<uint8_t> copy(bytes, bytes + view.len);
  PyBuffer_Release(&view);
  return fcshost::BlockFile::from_memory(std::move(copy));
}

fcssheet::Charset charset_named(const std::string& name) {
  try {
    return fcssheet::Charset::named(name);
  } catch (const std::runtime_error& e) {
    raise(PyExc_LookupError, e.what());
  }
}

// ---- Values -------------------------------------------------------------------

PyObject* python_value(const Value& v, const Batch& batch, int64_t dateBase) {
  switch (v.kind) {
    case Kind::Empty:
      Py_RETURN_NONE;
    case Kind::Number:
      return checked(PyFloat_FromDouble(v.number));
    case Kind::NotFinite:
      return checked(PyFloat_FromDouble(std::isnan(v.number) ? NAN
                                        : v.number < 0       ? -INFINITY
                                                             : INFINITY));
    case Kind::Date:
      if (const auto d = date_of(v.number, dateBase))
        return checked(PyDate_FromDate(static_cast<int>(d->year), static_cast<int>(d->month),
                                       static_cast<int>(d->day)));
      return checked(PyFloat_FromDouble(v.number));  // outside the years a date can hold
    case Kind::Time: {
      const int64_t s = seconds_of_day(v.number);
      return checked(PyTime_FromTime(static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                                     static_cast<int>(s % 60), 0));
    }
    case Kind::Text:
    case Kind::Label: {
      PyObject* text = checked(PyUnicode_DecodeUTF8(batch.text.data() + v.offset,
                                                    static_cast<Py_ssize_t>(v.length), "strict"));
      if (v.kind == Kind::Text || types.label == nullptr) return text;
      PyObject* label = PyObject_CallOneArg(types.label, text);
      Py_DECREF(text);
      return checked(label);
    }
  }
  Py_RETURN_NONE;
}

// ---- The sheet ----------------------------------------------------------------

class Sheet {
 public:
  // `filename` names the file in an OSError (None for bytes).
  Sheet(std::unique_ptr<fcshost::BlockFile> file, const py::object& filename, std::string name,
        const std::string& encoding, uint64_t maxCells, bool strict, bool rescue)
      : name_(std::move(name)), strict_(strict) {
    fcssheet::Charset charset = charset_named(encoding);
    opening(filename, name_, [&] {
      fcssheet::Checked check = fcssheet::check_file(file, rescue);
      reader_ =
          std::make_unique<Reader>(std::move(file), std::move(charset), maxCells, std::move(check));
      // The survey, with a look for Ctrl-C now and then.
      reader_->survey([](int32_t /*row*/) {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw PythonRaised{};
      });
    });
  }

  // Reports the damage the host noted, once: a DamagedSheetWarning, or
  // with strict a DamagedSheetError.
  void report_damage(int stacklevel) {
    if (reported_) return;
    std::string damage;
    {
      py::gil_scoped_release nogil;  // another thread may be reading
      damage = reader_->damage();
    }
    if (damage.empty()) return;
    reported_ = true;
    const std::string message = name_ + ": " + damage;
    if (strict_) raise(types.damagedError, message);
    if (PyErr_WarnEx(types.damagedWarning != nullptr ? types.damagedWarning : PyExc_UserWarning,
                     message.c_str(), stacklevel) != 0)
      throw py::error_already_set();
  }

  py::list columns() const {
    py::list out;
    for (const fcssheet::Column& c : reader_->columns())
      out.append(py::make_tuple(c.number, c.name,
                                c.label ? py::object(py::str(*c.label)) : py::none(), c.width));
    return out;
  }

  Reader& reader() { return *reader_; }
  const std::string& name() const { return name_; }
  bool strict() const { return strict_; }
  void close() {
    py::gil_scoped_release nogil;  // waits for a read of another thread
    reader_->close();
  }

 private:
  std::unique_ptr<Reader> reader_;
  std::string name_;
  bool strict_;
  bool reported_ = false;
};

// An iterator over rows of a sheet, each a tuple of values. While one
// next() runs, another thread's raises ValueError, as a generator's does:
// not only while it reads a batch without the interpreter lock, but while
// it builds the row too, where an allocation may run other Python code (a
// collection's finalizers) and so let another thread in, which would take
// the same row or read the batch anew under it.
class Rows {
 public:
  Rows(std::shared_ptr<Sheet> sheet, Window window)
      : sheet_(std::move(sheet)), walk_(sheet_->reader().walk(window)) {}

  py::object next() {
    if (busy_) throw py::value_error("generator already executing");
    if (sheet_->reader().closed()) throw Closed();
    busy_ = true;
    struct Done {
      bool& busy;
      ~Done() { busy = false; }
    } done{busy_};
    const Batch& batch = walk_->sink.batch;
    if (next_ >= batch.rows()) {
      if (walk_->finished) throw py::stop_iteration();
      {
        py::gil_scoped_release nogil;
        sheet_->reader().read_rows(*walk_);
      }
      next_ = 0;
      sheet_->report_damage(1);
      if (batch.rows() == 0) throw py::stop_iteration();
    }
    const size_t width = batch.width;
    const int64_t dateBase = sheet_->reader().date_base();
    py::tuple row(width);
    const Value* values = batch.values.data() + next_ * width;
    for (size_t i = 0; i < width; ++i)
      PyTuple_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(i),
                       python_value(values[i], batch, dateBase));
    ++next_;
    return row;
  }

 private:
  std::shared_ptr<Sheet> sheet_;
  std::unique_ptr<Walk> walk_;
  size_t next_ = 0;
  bool busy_ = false;
};

// ---- Frames -------------------------------------------------------------------

// The columns of a window for to_pandas, built without a Python object per
// cell where the column's dtype allows: a column of numbers (and values that
// are not finite, and dates outside the years a date holds), or of nothing,
// becomes a float64 array, with NaN for an empty cell; a column of dates alone one of
// datetime64[ns], with NaT for an empty cell, when every date fits it.
// Any other column is a list of the values rows() gives, labels as str.
class FrameColumns {
 public:
  FrameColumns(size_t rows, size_t width, int64_t dateBase)
      : rows_(rows),
        dateBase_(dateBase),
        block_({static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(rows)}),
        columns_(width) {
    for (size_t col = 0; col < width; ++col) {
      columns_[col].values = block_.mutable_data(static_cast<py::ssize_t>(col));
      columns_[col].kinds.assign(rows, Kind::Empty);
    }
  }

  // The values of a batch of whole rows, from row `at` of the window on.
  // Returns the rows taken.
  size_t add(const Batch& batch, size_t at) {
    const size_t n = std::min(batch.rows(), rows_ - at);
    for (size_t col = 0; col < columns_.size(); ++col) {
      Column& c = columns_[col];
      double* values = c.values;
      const Value* v = batch.values.data() + col;
      for (size_t r = at; r < at + n; ++r, v += batch.width) {
        c.kinds[r] = v->kind;
        switch (v->kind) {
          case Kind::Empty:
            values[r] = NAN;
            break;
          case Kind::Number:
          case Kind::NotFinite:
            values[r] = v->number;
            c.floats = true;
            break;
          case Kind::Date:
            values[r] = v->number;
            if (date_of(v->number, dateBase_)) {
              c.dates = true;
            } else {
              c.floats = true;
            }
            break;
          case Kind::Time:
            values[r] = v->number;
            c.others = true;
            break;
          case Kind::Text:
          case Kind::Label:
            c.others = true;
            if (c.texts.empty()) c.texts.resize(rows_);
            c.texts[r] = py::reinterpret_steal<py::object>(checked(PyUnicode_DecodeUTF8(
                batch.text.data() + v->offset, static_cast<Py_ssize_t>(v->length), "strict")));
            break;
        }
      }
    }
    return n;
  }

  // The first `rows` rows: the float64 array of shape (columns, rows)
  // when every column is one of numbers, which pandas takes as its block
  // without a copy; else None and one (kind, values, has dates) per
  // column: kind "f" (a float64 array), "M" (a datetime64[ns] array) or "O"
  // (a list); has dates tells whether a list holds dates.
  py::tuple take(size_t rows) {
    const py::slice kept(0, static_cast<py::ssize_t>(rows), 1);
    // A column with nothing in it is one of numbers too, all NaN, as pandas
    // makes an empty column.
    const auto is_float = [](const Column& c) { return !c.dates && !c.others; };
    if (!columns_.empty() && std::all_of(columns_.begin(), columns_.end(), is_float))
      return py::make_tuple(block_[py::make_tuple(py::slice(0, PY_SSIZE_T_MAX, 1), kept)],
                            py::none());
    py::list out;
    for (size_t col = 0; col < columns_.size(); ++col) {
      Column& c = columns_[col];
      const auto row = [&] { return block_[py::make_tuple(col, kept)]; };
      if (is_float(c)) {
        out.append(py::make_tuple("f", row(), false));
      } else if (c.dates && !c.floats && !c.others && as_nanoseconds(c, rows)) {
        out.append(py::make_tuple("M", row().attr("view")("datetime64[ns]"), false));
      } else {
        out.append(py::make_tuple("O", objects(c, rows), c.dates));
      }
      c = Column{};
    }
    return py::make_tuple(py::none(), out);
  }

 private:
  struct Column {
    double* values = nullptr;  // its row of block_
    std::vector<Kind> kinds;
    std::vector<py::object> texts;  // a text's str at its row, when the column has texts
    bool floats = false, dates = false, others = false;
  };

  // The dates of a column of dates alone as datetime64[ns] in place of the
  // days, NaT for an empty cell; false, with nothing changed, when one lies
  // outside what datetime64[ns] holds.
  bool as_nanoseconds(Column& c, size_t rows) const {
    constexpr int64_t kNat = std::numeric_limits<int64_t>::min();
    constexpr __int128 kDay = 86'400'000'000'000;
    double* values = c.values;
    std::vector<int64_t> ns(rows);
    for (size_t r = 0; r < rows; ++r) {
      if (c.kinds[r] == Kind::Empty) {
        ns[r] = kNat;
        continue;
      }
      const auto d = date_of(values[r], dateBase_);
      const __int128 at = static_cast<__int128>(days_from_epoch(*d)) * kDay;
      if (at <= kNat || at > std::numeric_limits<int64_t>::max()) return false;
      ns[r] = static_cast<int64_t>(at);
    }
    std::memcpy(values, ns.data(), rows * sizeof(int64_t));
    return true;
  }

  // Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
  static int64_t days_from_epoch(const CivilDate& d) {
    const int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (d.month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }

  py::list objects(Column& c, size_t rows) const {
    py::list out(static_cast<py::ssize_t>(rows));
    const double* values = c.values;
    for (size_t r = 0; r < rows; ++r) {
      PyObject* o;
      const Kind k = c.kinds[r];
      if (k == Kind::Text || k == Kind::Label) {
        o = c.texts[r].release().ptr();
      } else {
        Value v;
        v.kind = k;
        v.number = values[r];
        o = python_value(v, Batch{}, dateBase_);
      }
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(r), o);
    }
    return out;
  }

  size_t rows_;
  int64_t dateBase_;
  py::array_t<double> block_;  // a column's numbers (or days) in each row
  std::vector<Column> columns_;
};

// The body of a frame: the values of column 0 of the rows (the index, as
// rows() gives them; with `withIndex` only), then the block or the columns
// of the window (see FrameColumns::take).
py::tuple frame(const std::shared_ptr<Sheet>& sheet, Window asked, bool withIndex) {
  Reader& reader = sheet->reader();
  if (reader.closed()) throw Closed();
  const Window window = reader.clip(asked);
  const size_t rows = window.lastRow >= window.firstRow
                          ? static_cast<size_t>(window.lastRow - window.firstRow + 1)
                          : 0;
  const size_t width = window.lastCol >= window.firstCol
                           ? static_cast<size_t>(window.lastCol - window.firstCol + 1)
                           : 0;
  const int64_t dateBase = reader.date_base();

  auto read = [&](Walk& walk) {
    {
      py::gil_scoped_release nogil;
      reader.read_rows(walk);
    }
    sheet->report_damage(1);
    return walk.sink.batch.rows() > 0;
  };

  py::list index;
  if (withIndex && rows > 0 && width > 0) {
    const auto labels = reader.walk({asked.firstRow, asked.lastRow, 0, 0});
    while (read(*labels)) {
      const Batch& batch = labels->sink.batch;
      for (const Value& v : batch.values)
        index.append(py::reinterpret_steal<py::object>(python_value(v, batch, dateBase)));
    }
  }
  FrameColumns columns(rows, width, dateBase);
  size_t taken = 0;
  if (rows > 0 && width > 0) {
    const auto body = reader.walk(asked);
    while (taken < rows && read(*body)) taken += columns.add(body->sink.batch, taken);
  }
  py::tuple body = columns.take(taken);
  return py::make_tuple(index, body[0], body[1]);
}

fcssheet::SourceOptions source_options(off_t inMemoryUpTo) {
  fcssheet::SourceOptions options;
  options.inMemoryUpTo = inMemoryUpTo;
  return options;
}

// A path as fcsview reads it: a regular file into memory up to
// `inMemoryUpTo` bytes, else from disk; a fifo or a device as a stream.
std::shared_ptr<Sheet> open_path(const py::bytes& path, const py::object& filename,
                                 const std::string& name, const std::string& encoding,
                                 uint64_t maxCells, bool strict, off_t inMemoryUpTo, bool rescue) {
  const std::string p = path;
  auto file = opening(filename, name, [&] {
    return fcssheet::open_source(p, fcssheet::InputUse::Convert, filter(),
                                 source_options(inMemoryUpTo));
  });
  return std::make_shared<Sheet>(std::move(file), filename, name, encoding, maxCells, strict,
                                 rescue);
}

// A binary file object, read as a stream through `read`.
std::shared_ptr<Sheet> open_stream(const py::object& read, const std::string& name,
                                   const std::string& encoding, uint64_t maxCells, bool strict,
                                   off_t inMemoryUpTo, bool rescue) {
  auto file = opening(py::none(), name, [&] {
    return fcssheet::open_stream(python_reader(read), name, fcssheet::InputUse::Convert, filter(),
                                 source_options(inMemoryUpTo));
  });
  return std::make_shared<Sheet>(std::move(file), py::none(), name, encoding, maxCells, strict,
                                 rescue);
}

std::shared_ptr<Sheet> open_memory(const py::object& data, const std::string& name,
                                   const std::string& encoding, uint64_t maxCells, bool strict,
                                   bool rescue) {
  return std::make_shared<Sheet>(memory_file(data), py::none(), name, encoding, maxCells, strict,
                                 rescue);
}

// The checker's report of a file's bytes as a dict, the record of
// fcsview --check --json.
py::dict check_record(const std::string& name, const fcscheck::Report& report) {
  const auto cells = [](const fcscheck::Cells& c) {
    py::list boxes;
    for (const fcscheck::CellBox& b : c.boxes)
      boxes.append(py::dict(py::arg("rows") = py::make_tuple(b.rowFirst, b.rowLast),
                            py::arg("columns") = py::make_tuple(b.colFirst, b.colLast)));
    return py::dict(py::arg("count") = c.count(), py::arg("boxes") = boxes,
                    py::arg("unplaced") = c.unplaced);
  };
  py::dict record;
  record["file"] = name;
  record["status"] = !report.sheet ? "not-a-sheet" : report.ok() ? "ok" : "damaged";
  py::list faults;
  for (const fcscheck::Fault& f : report.faults)
    faults.append(py::dict(
        py::arg("kind") = std::string(fcscheck::info(f.kind).name),
        py::arg("part") = std::string(fcscheck::part_name(f.part)), py::arg("offset") = f.offset,
        py::arg("column") = f.column >= 0 ? py::object(py::int_(f.column)) : py::none(),
        py::arg("detail") = f.detail, py::arg("lost") = cells(f.lost),
        py::arg("doubtful") = cells(f.doubtful), py::arg("text") = f.text()));
  py::list notes;
  for (const fcscheck::Note& n : report.notes)
    notes.append(py::dict(py::arg("part") = std::string(fcscheck::part_name(n.part)),
                          py::arg("offset") = n.offset, py::arg("text") = n.text));
  record["faults"] = faults;
  record["cellsAffected"] = report.cellsAffected;
  record["notes"] = notes;
  record["summary"] = report.summary();
  return record;
}

// Whether the file is a First Choice spreadsheet, damaged or not, as
// fcsview --identify and --check tell it.
bool identify_file(std::unique_ptr<fcshost::BlockFile> file) {
  py::gil_scoped_release nogil;
  return fcssheet::identify(*filter(), *file).accepted;
}

}  // namespace

}  // namespace fcspy

PYBIND11_MODULE(_core, m) {
  using namespace fcspy;
  m.doc() = "The reader behind the fcsfilter package; use the package's names.";
  m.attr("__version__") = FCSFILTER_VERSION;

  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const CellLimit& e) {
      PyErr_SetString(types.cellLimitError != nullptr ? types.cellLimitError : PyExc_RuntimeError,
                      e.what());
    } catch (const Closed& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.def(
      "_set_types",
      [](py::object label, py::object formatError, py::object damagedError,
         py::object damagedWarning, py::object cellLimitError) {
        types.label = label.release().ptr();
        types.formatError = formatError.release().ptr();
        types.damagedError = damagedError.release().ptr();
        types.damagedWarning = damagedWarning.release().ptr();
        types.cellLimitError = cellLimitError.release().ptr();
      },
      "Registers the package's Label class and its exception and warning classes.");

  py::class_<Sheet, std::shared_ptr<Sheet>>(m, "Sheet")
      .def_property_readonly("name", &Sheet::name)
      .def_property_readonly("strict", &Sheet::strict)
      .def_property_readonly("format_name", [](Sheet& s) { return s.reader().format_name(); })
      .def_property_readonly("last_row", [](Sheet& s) { return s.reader().last_row(); })
      .def_property_readonly("date_base", [](Sheet& s) { return s.reader().date_base(); })
      .def_property_readonly("damage",
                             [](Sheet& s) -> py::object {
                               std::string d;
                               {
                                 py::gil_scoped_release nogil;
                                 d = s.reader().damage();
                               }
                               return d.empty() ? py::none() : py::object(py::str(d));
                             })
      .def_property_readonly("closed", [](Sheet& s) { return s.reader().closed(); })
      .def("columns", &Sheet::columns, "(number, name, label or None, width) of each column")
      .def("report_damage", &Sheet::report_damage, py::arg("stacklevel"))
      .def(
          "rows",
          [](std::shared_ptr<Sheet> s, int32_t firstRow, int32_t lastRow, int32_t firstCol,
             int32_t lastCol) {
            if (s->reader().closed()) throw Closed();
            return Rows(std::move(s), Window{firstRow, lastRow, firstCol, lastCol});
          },
          py::arg("first_row"), py::arg("last_row"), py::arg("first_col"), py::arg("last_col"),
          "Rows first_row..last_row of columns first_col..last_col, both ends included")
      .def(
          "frame",
          [](const std::shared_ptr<Sheet>& s, int32_t firstRow, int32_t lastRow, int32_t firstCol,
             int32_t lastCol, bool withIndex) {
            return frame(s, Window{firstRow, lastRow, firstCol, lastCol}, withIndex);
          },
          py::arg("first_row"), py::arg("last_row"), py::arg("first_col"), py::arg("last_col"),
          py::arg("with_index") = true,
          "(index values, block, columns) of a window for to_pandas and read_sheet")
      .def("close", &Sheet::close);

  py::class_<Rows>(m, "Rows")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Rows::next);

  m.attr("HEADER_BYTES") = fcssheet::kHeaderBytes;
  m.def("open_path", &open_path, py::arg("path"), py::arg("filename"), py::arg("name"),
        py::arg("encoding"), py::arg("max_cells"), py::arg("strict"), py::arg("in_memory_up_to"),
        py::arg("rescue") = true);
  m.def("open_stream", &open_stream, py::arg("read"), py::arg("name"), py::arg("encoding"),
        py::arg("max_cells"), py::arg("strict"), py::arg("in_memory_up_to"),
        py::arg("rescue") = true);
  m.def("open_memory", &open_memory, py::arg("data"), py::arg("name"), py::arg("encoding"),
        py::arg("max_cells"), py::arg("strict"), py::arg("rescue") = true);
  m.def(
      "check_path",
      [](const py::bytes& path, const py::object& filename, const std::string& name) {
        const std::string p = path;
        const fcscheck::Report report = opening(filename, name, [&] {
          auto file = fcssheet::open_source(p, fcssheet::InputUse::Convert, nullptr);
          return fcssheet::check_bytes(*file);
        });
        return check_record(name, report);
      },
      py::arg("path"), py::arg("filename"), py::arg("name"));
  m.def(
      "check_stream",
      [](const py::object& read, const std::string& name) {
        return check_record(name, opening(py::none(), name, [&] {
                              // Read no further than a header of no sheet.
                              auto file = fcssheet::open_stream(python_reader(read), name,
                                                                fcssheet::InputUse::Convert);
                              return fcssheet::check_bytes(*file);
                            }));
      },
      py::arg("read"), py::arg("name"));
  m.def(
      "check_memory",
      [](const py::object& data, const std::string& name) {
        auto file = memory_file(data);
        return check_record(
            name, opening(py::none(), name, [&] { return fcssheet::check_bytes(*file); }));
      },
      py::arg("data"), py::arg("name"));
  m.def(
      "identify_path",
      [](const py::bytes& path, const py::object& filename) {
        const std::string p = path;
        return opening(filename, std::string(), [&] {
          auto file = fcssheet::open_source(p, fcssheet::InputUse::Identify, filter());
          return fcssheet::identify(*filter(), *file).accepted;
        });
      },
      py::arg("path"), py::arg("filename"));
  m.def(
      "identify_memory", [](const py::object& data) { return identify_file(memory_file(data)); },
      py::arg("data"));
}
