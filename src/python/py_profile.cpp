// PyProfile: parses its own copy of the text once and converts the result on request.
#include "python/py_profile.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "check/id_collection.hpp"
#include "check/locate.hpp"
#include "check/parse.hpp"
#include "json/json_writer.hpp"
#include "model/document_error.hpp"
#include "python/to_python.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Runs one view of the document; an error the writer or the evaluation
// raises names the node that failed, and only here is the text at hand to
// turn that into a line and column.
template <typename View>
auto located(const DocumentText& text, const Profile::Object& root, View view) {
  try {
    return view();
  } catch (Profile::DocumentError& error) {
    Utf8Buffer buffer;
    Profile::locate(error, text.utf8(buffer), root);
    throw;
  }
}

// Lets Ctrl-C end a long parse: Python's signal handlers run here, and an
// exception they raise (KeyboardInterrupt) abandons the parse.
void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

#if defined(__GLIBC__)
constexpr std::size_t trim_threshold = std::size_t{1} << 20;
#endif

}  // namespace

PyProfile::PyProfile(DocumentText text) : text_(std::move(text)) {
  // A str that is not ASCII is encoded for the parse alone: the tree keeps
  // nothing of the text.
  std::size_t size = 0;
  {
    Utf8Buffer buffer;
    const std::string_view utf8 = text_.utf8(buffer);
    size = utf8.size();
    // A failure is a DocumentError that knows its place already.
    root_ = std::get<0>(Profile::parse(utf8, check_signals));
  }
#if defined(__GLIBC__)
  // A large parse frees much on the heap (the trace's first chunks, the
  // check tables, the id table), where the allocator would hold the pages
  // for the rest of the process: give the free pages back. Measured on
  // 10 MB: a Profile keeps 5.8 times the text with this, 6.4 without,
  // though the next parse then faults those pages in again. Small parses
  // are not worth the walk over the heap.
  if (size >= trim_threshold) malloc_trim(0);
#endif
}

Profile::IdCollection PyProfile::ids() const {
  // The parse has run this walk over the same tree without an error.
  return Profile::collect_ids(*root_);
}

pybind11::dict PyProfile::values(bool eval_expressions) const {
  const Profile::IdCollection ids = this->ids();
  if (!eval_expressions) return Profile::values_to_python(ids, nullptr);
  return located(text_, *root_, [&] {
    Profile::Evaluation evaluation(ids);
    Profile::check_evaluated_text(*root_, evaluation);
    return Profile::values_to_python(ids, &evaluation);
  });
}

pybind11::object PyProfile::to_ast(bool eval_expressions) const {
  if (!eval_expressions) return Profile::document_to_python(*root_, nullptr);
  const Profile::IdCollection ids = this->ids();
  return located(text_, *root_, [&] {
    Profile::Evaluation evaluation(ids);
    Profile::check_evaluated_text(*root_, evaluation);
    return Profile::document_to_python(*root_, &evaluation);
  });
}

std::string PyProfile::to_json_ast(bool eval_expressions) const {
  // Only evaluation reads the id table.
  const Profile::IdCollection ids = eval_expressions ? this->ids() : Profile::IdCollection();
  return located(text_, *root_, [&] { return Profile::to_json(*root_, ids, eval_expressions); });
}
