// Writes a document tree as indented JSON text, optionally with expressions computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/nesting_limit.hpp"
#include "model/object.hpp"
#include "model/value.hpp"
#include "json/evaluation.hpp"

namespace Profile {

// One writer per text: appends to `output`, four spaces per level of `depth`.
// The text goes straight into `output`'s storage, which grows ahead of the
// writing; `output` holds exactly the text once the writer is destroyed.
struct JsonWriter {
  // One bracketed block: opens on construction (refused past max_text_depth),
  // `end` closes it. A block left by an exception only gives its level back:
  // the text is thrown away then, and a destructor must not append.
  struct Block {
    enum class Layout { multi_line, single_line };

    Block(JsonWriter& writer, char open, char close, Layout layout);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();

    // Starts the next item: separator, then a line break or a blank.
    void next_item();
    void end();

    JsonWriter& writer;
    char open;
    char separator = ',';
    char close;
    Layout layout;
    bool first = true;
    bool ended = false;
  };

  // With `evaluation`, stored expressions are computed and references to
  // Value objects replaced. A measuring writer writes nothing: it walks the
  // text as it would be written and raises what writing it would raise.
  explicit JsonWriter(std::string& output, Evaluation* evaluation = nullptr, bool measuring = false)
      : output(output), evaluation(evaluation), length_(output.size()), measuring_(measuring) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  ~JsonWriter() { output.resize(length_); }

  std::string& output;
  std::size_t depth = 0;
  Evaluation* evaluation = nullptr;  // null: nothing is evaluated

  JsonWriter& write_object(const Object& object);
  JsonWriter& write_value(const Value& value);
  JsonWriter& write_dict(const Dict& dict);
  JsonWriter& write_list(const List& list);
  JsonWriter& write_float(double number);
  JsonWriter& write_reference(const Reference& reference);
  JsonWriter& write_expression(const RawExpression& expression);

  // Following references into Value objects is the one way the text can
  // grow past the document's own nesting (an object adds two levels, its
  // body and its children). The bound keeps the recursion short and the
  // text readable by JSON parsers with a recursion limit.
  static constexpr std::size_t max_text_depth = 2 * max_nesting_depth;

  // Values written in place of references may themselves hold references,
  // so a short document can expand exponentially. The measuring walk adds
  // up the whole evaluated text, each Value object's part computed once,
  // and refuses a text longer than this before any of it is written.
  static constexpr std::uint64_t max_text_size = std::uint64_t{1} << 30;

  // Bytes and line feeds the measuring walk has counted so far.
  std::uint64_t measured() const { return measured_; }

 private:
  void write_key(std::string_view key);
  void write_string(std::string_view text);
  // A reference or an unevaluated expression: its "_type_" member, then one
  // key and its text.
  template <std::size_t type_size, std::size_t key_size>
  void write_tagged(const char (&type_member)[type_size], const char (&key)[key_size],
                    std::string_view text);
  // Puts `text` between double quotes, escaped, with room for `extra` more
  // bytes after it; returns the end, not yet committed.
  char* put_string(std::string_view text, std::size_t extra);
  void write_integer(std::int32_t number);
  // A fixed piece of JSON, such as `"_type_": "object"`.
  template <std::size_t size>
  void write_literal(const char (&text)[size]) {
    char* out = reserve(size - 1);
    std::memcpy(out, text, size - 1);
    commit(out + size - 1);
  }

  // A place for `bytes` more bytes of text; `commit` takes the text up to `end`.
  char* reserve(std::size_t bytes) {
    if (output.size() - length_ < bytes) grow(bytes);
    return output.data() + length_;
  }
  void grow(std::size_t bytes);
  void commit(char* end) {
    if (measuring_)
      count(end);  // the text is dropped: the same place serves the next piece
    else
      length_ = static_cast<std::size_t>(end - output.data());
  }

  std::size_t length_;

  // What the text of one Value object's value takes when written at depth
  // 0: bytes and line feeds (each line feed adds four blanks per level),
  // and the levels it opens. Filled by its first measured walk.
  struct TextSize {
    bool known = false;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::size_t depth = 0;
  };
  void measure_substitution(const Reference& reference, Evaluation::ValueObject& object);
  static std::uint64_t quoted_size(std::string_view text);
  void count(const char* end);

  bool measuring_;
  std::uint64_t measured_ = 0;
  std::uint64_t lines_ = 0;
  std::size_t deepest_ = 0;  // deepest level opened so far in the innermost walk
  std::vector<TextSize> sizes_;  // by Evaluation::ValueObject::index
};

// The document under `root` as JSON text; with `eval_expressions` stored
// expressions are computed and references to Value objects replaced. An
// evaluation that fails throws a DocumentError whose place names the
// reference or the identifier in an expression that failed; the caller,
// which holds the text, locates it (Profile::locate).
std::string to_json(const std::shared_ptr<Object>& root, bool eval_expressions);

// Walks the evaluated JSON text of `root` without keeping it: raises every
// error writing it would raise, and leaves `evaluation` ready to substitute
// every reference under `root`. Evaluated Python trees pass this first, so
// they are refused exactly when the text is.
void check_evaluated_text(const Object& root, Evaluation& evaluation);

}  // namespace Profile
