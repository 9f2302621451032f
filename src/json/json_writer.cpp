// The JSON text of a document: four-space indentation, lists on one line,
// floats as quoted %#.6g texts, strings escaped only where JSON demands it.
#include "json/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "limits.hpp"
#include "model/document_error.hpp"
#include "model/messages.hpp"
#include "model/value.hpp"

namespace Profile {

namespace {

// Points at the reference whose expansion crossed the bound.
DocumentError expansion_too_large(const Reference& reference) {
  return DocumentError(messages::json_text_too_large(reference.name),
                       Place::identifier_of(reference));
}

// `followed` is the innermost reference being followed: the cause of the
// depth. write_reference, where that reference is known, adds the place.
DocumentError text_too_deep(std::string_view followed) {
  return DocumentError(messages::json_text_too_deep(followed));
}

// What each byte adds when escaped: 0 for the bytes JSON takes raw, 1 for a
// two-character escape, 5 for \u00XX.
constexpr std::array<unsigned char, 256> escape_growth = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 5;
  for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
    table[static_cast<unsigned char>(c)] = 1;
  return table;
}();

// Eight bytes at a time: is any of them below 0x20, a double quote or a backslash?
bool needs_escape(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  // (v - 0x20..) & ~v flags the bytes below 0x20 (a byte at or above 0x80
  // never is), (v - 0x01..) & ~v the zero bytes; a borrow only runs on
  // from a byte that is itself flagged.
  const auto flagged = [](std::uint64_t word) {
    const std::uint64_t quotes = word ^ ('"' * ones);
    const std::uint64_t backslashes = word ^ ('\\' * ones);
    return (((word - 0x20 * ones) & ~word) | ((quotes - ones) & ~quotes) |
            ((backslashes - ones) & ~backslashes)) &
           highs;
  };
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t word;
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::memcpy(&word, bytes + i, 8);
      if (flagged(word)) return true;
    }
    std::memcpy(&word, bytes + size - 8, 8);  // the last bytes, overlapping
    return flagged(word) != 0;
  }
  if (size >= 4) {  // two overlapping halves
    std::uint32_t head, tail;
    std::memcpy(&head, bytes, 4);
    std::memcpy(&tail, bytes + size - 4, 4);
    return flagged(head | std::uint64_t{tail} << 32) != 0;
  }
  for (std::size_t i = 0; i < size; ++i)
    if (escape_growth[static_cast<unsigned char>(bytes[i])] != 0) return true;
  return false;
}

std::size_t escaped_growth(std::string_view text) {
  std::size_t growth = 0;
  for (const char c : text) growth += escape_growth[static_cast<unsigned char>(c)];
  return growth;
}

char* put_escaped(char* out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (escape_growth[c] == 0) {
      *out++ = byte;
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 0xF];
    }
  }
  return out;
}

// Indentation is copied sixteen blanks at a time: callers reserve that much
// slack past the indentation's own length.
constexpr std::size_t indent_slack = 16;

char* put_indent(char* out, std::size_t depth) {
  static constexpr char blanks[indent_slack + 1] = "                ";
  const std::size_t length = 4 * depth;
  for (std::size_t done = 0; done < length; done += indent_slack)
    std::memcpy(out + done, blanks, indent_slack);
  return out + length;
}

// printf's %#.6g without the C locale: six significant digits, the point
// always shown, trailing zeros kept; and a bare trailing point completed
// with a 0. Non-finite values read as glibc writes them. One conversion to
// d.ddddde±XX gives the rounded digits and the exponent that picks the
// notation, as %g does; the fixed notation shows those same six digits.
std::string_view format_float(std::array<char, 64>& buffer, double number) {
  constexpr int precision = 6;
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::scientific, precision - 1);
  if (error != std::errc()) throw std::runtime_error("Cannot format number");
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t sign = scientific[0] == '-';
  const std::size_t e = sign + precision + 1;  // after d.ddddd
  int exponent = 0;
  for (std::size_t i = e + 2; i < scientific.size(); ++i)
    exponent = 10 * exponent + (scientific[i] - '0');
  if (scientific[e + 1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= precision) return scientific;

  char digits[precision];
  digits[0] = scientific[sign];
  std::memcpy(digits + 1, scientific.data() + sign + 2, precision - 1);
  char* out = buffer.data() + sign;  // the sign stays where it is
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    std::memcpy(out, digits, precision);
    out += precision;
  } else {
    std::memcpy(out, digits, exponent + 1);
    out += exponent + 1;
    *out++ = '.';
    const int after = precision - 1 - exponent;
    std::memcpy(out, digits + exponent + 1, after);
    out += after;
    if (after == 0) *out++ = '0';
  }
  return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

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

  // The measuring walk adds up the whole evaluated text, each Value
  // object's part computed once, and refuses a text longer than
  // quorvin::limits::json_text_bytes before any of it is written.
  static constexpr std::size_t max_text_depth = quorvin::limits::json_text_depth;
  static constexpr std::uint64_t max_text_size = quorvin::limits::json_text_bytes;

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
  // The text so far plus this reference's expansion, measured as a
  // measuring walk would reach it (each Value object walked once), must stay
  // within the bound; raises what that walk would raise here.
  void check_substitution(const Reference& reference, Evaluation::ValueObject& object);
  static std::uint64_t quoted_size(std::string_view text);
  void count(const char* end);

  bool measuring_;
  std::uint64_t measured_ = 0;
  std::uint64_t lines_ = 0;
  std::size_t deepest_ = 0;      // deepest level opened so far in the innermost walk
  std::vector<TextSize> sizes_;  // by Evaluation::ValueObject::index

  // A writing walk's own measuring writer, which keeps the sizes of the
  // Value objects it has walked from one reference to the next.
  std::size_t substituting_ = 0;  // expansions being written, one inside another
  std::string window_;            // the measurer's scratch text; outlives it
  std::unique_ptr<JsonWriter> measurer_;
};

void JsonWriter::grow(std::size_t bytes) {
  // Growing by resizing zero-fills the new part once, cheaper than a
  // bounds-checked append per piece of text.
  output.resize(std::max(2 * output.size(), length_ + bytes + 4096));
}

JsonWriter::Block::Block(JsonWriter& writer, char open, char close, Layout layout)
    : writer(writer), open(open), close(close), layout(layout) {
  if (writer.depth == max_text_depth)
    throw text_too_deep(writer.evaluation != nullptr ? writer.evaluation->innermost() : "");
  char* out = writer.reserve(1);
  *out++ = open;
  writer.commit(out);
  if (++writer.depth > writer.deepest_) writer.deepest_ = writer.depth;
}

JsonWriter::Block::~Block() {
  if (!ended) --writer.depth;
}

void JsonWriter::Block::next_item() {
  char* out = writer.reserve(2 + 4 * writer.depth + indent_slack);
  if (!first) *out++ = separator;
  if (layout == Layout::multi_line) {
    *out++ = '\n';
    out = put_indent(out, writer.depth);
  } else if (!first) {
    *out++ = ' ';
  }
  writer.commit(out);
  first = false;
}

void JsonWriter::Block::end() {
  ended = true;
  --writer.depth;
  char* out = writer.reserve(2 + 4 * writer.depth + indent_slack);
  if (layout == Layout::multi_line) {
    *out++ = '\n';
    out = put_indent(out, writer.depth);
  }
  *out++ = close;
  writer.commit(out);
}

char* JsonWriter::put_string(std::string_view text, std::size_t extra) {
  const std::size_t growth = needs_escape(text) ? escaped_growth(text) : 0;
  char* out = reserve(text.size() + growth + 2 + extra);
  *out++ = '"';
  if (growth == 0) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  } else {
    out = put_escaped(out, text);
  }
  *out++ = '"';
  return out;
}

// A measuring walk only counts strings: escaped, they hold no line feed.
std::uint64_t JsonWriter::quoted_size(std::string_view text) {
  return text.size() + (needs_escape(text) ? escaped_growth(text) : 0) + 2;
}

void JsonWriter::write_string(std::string_view text) {
  if (measuring_)
    measured_ += quoted_size(text);
  else
    commit(put_string(text, 0));
}

void JsonWriter::write_key(std::string_view key) {
  if (measuring_) {
    measured_ += quoted_size(key) + 2;
    return;
  }
  char* out = put_string(key, 2);
  *out++ = ':';
  *out++ = ' ';
  commit(out);
}

void JsonWriter::write_integer(std::int32_t number) {
  constexpr std::size_t longest = 11;  // -2147483648
  char* out = reserve(longest);
  commit(std::to_chars(out, out + longest, number).ptr);
}

JsonWriter& JsonWriter::write_object(const Object& object) {
  Block block(*this, '{', '}', Block::Layout::multi_line);
  block.next_item();
  write_literal(R"("_type_": "object")");
  block.next_item();
  write_literal(R"("_class_": )");
  write_string(object.class_name);
  if (!object.id.empty()) {
    block.next_item();
    write_literal(R"("_id_": )");
    write_string(object.id);
  }
  if (!object.children.empty()) {
    block.next_item();
    write_literal(R"("_children_": )");
    Block children(*this, '[', ']', Block::Layout::multi_line);
    for (const auto& child : object.children) {
      children.next_item();
      write_object(*child);
    }
    children.end();
  }
  for (const auto& attribute : object.attributes) {
    block.next_item();
    write_key(attribute.name);
    write_value(*attribute.value);
  }
  block.end();
  return *this;
}

JsonWriter& JsonWriter::write_value(const Value& value) {
  switch (kind_of(value)) {
    case Kind::object:
      return write_object(*std::get<kind::object>(value));
    case Kind::dict:
      return write_dict(*std::get<kind::dict>(value));
    case Kind::list:
      return write_list(*std::get<kind::list>(value));
    case Kind::string:
      write_string(std::get<kind::string>(value));
      return *this;
    case Kind::boolean:
      if (std::get<kind::boolean>(value))
        write_literal("true");
      else
        write_literal("false");
      return *this;
    case Kind::integer:
      write_integer(std::get<kind::integer>(value));
      return *this;
    case Kind::floating:
      return write_float(std::get<kind::floating>(value));
    case Kind::reference:
      return write_reference(std::get<kind::reference>(value));
    case Kind::raw_expression:
      return write_expression(std::get<kind::raw_expression>(value));
  }
  // Only a valueless variant gets here; the parser never leaves one behind.
  throw std::bad_variant_access();
}

JsonWriter& JsonWriter::write_dict(const Dict& dict) {
  Block block(*this, '{', '}', Block::Layout::multi_line);
  for (const auto& [key, value] : dict.items) {
    block.next_item();
    write_key(key);
    write_value(value);
  }
  block.end();
  return *this;
}

JsonWriter& JsonWriter::write_list(const List& list) {
  Block block(*this, '[', ']', Block::Layout::single_line);
  for (const auto& item : list.items) {
    block.next_item();
    write_value(item);
  }
  block.end();
  return *this;
}

JsonWriter& JsonWriter::write_float(double number) {
  std::array<char, 64> buffer;
  const std::string_view text = format_float(buffer, number);
  char* out = reserve(text.size() + 2);
  *out++ = '"';
  std::memcpy(out, text.data(), text.size());
  out += text.size();
  *out++ = '"';
  commit(out);
  return *this;
}

JsonWriter& JsonWriter::write_reference(const Reference& reference) {
  if (evaluation != nullptr) {
    if (Evaluation::ValueObject* object = evaluation->find(reference)) {
      try {
        if (measuring_) {
          measure_substitution(reference, *object);
        } else {
          // An expansion's size is checked as a whole, before any of it is
          // written; what it holds needs no check of its own.
          if (substituting_ == 0) check_substitution(reference, *object);
          ++substituting_;
          write_value(evaluation->substitute(*object));
          --substituting_;
        }
      } catch (DocumentError& error) {
        // An error below with no place of its own is this reference's doing.
        if (error.place.empty()) error.place = Place::identifier_of(reference);
        throw;
      }
      return *this;
    }
  }
  write_tagged(R"("_type_": "reference")", R"("reference": )", reference.name);
  return *this;
}

JsonWriter& JsonWriter::write_expression(const RawExpression& expression) {
  if (evaluation != nullptr) {
    const Number number = evaluation->number(expression);
    if (number.index() == number_kind::integer)
      write_integer(std::get<number_kind::integer>(number));
    else
      write_float(std::get<number_kind::floating>(number));
    return *this;
  }
  write_tagged(R"("_type_": "expression")", R"("value": )", expression.text);
  return *this;
}

void JsonWriter::count(const char* end) {
  const char* start = output.data() + length_;
  measured_ += static_cast<std::uint64_t>(end - start);
  lines_ += static_cast<std::uint64_t>(std::count(start, end, '\n'));
}

// A Value object walked before adds what its text took then, shifted to
// this depth: O(1) however large it is. The first reference walks it, and
// so does one past a bound, so that the walk reports exactly where.
void JsonWriter::measure_substitution(const Reference& reference, Evaluation::ValueObject& object) {
  if (sizes_.empty()) sizes_.resize(evaluation->size());
  TextSize& size = sizes_[object.index];
  if (size.known && evaluation->known(object) && depth + size.depth <= max_text_depth) {
    evaluation->note(object);
    measured_ += size.bytes + size.lines * 4 * depth;
    lines_ += size.lines;
    deepest_ = std::max(deepest_, depth + size.depth);
  } else {
    const std::uint64_t bytes_before = measured_;
    const std::uint64_t lines_before = lines_;
    const std::size_t deepest_before = deepest_;
    deepest_ = depth;
    evaluation->enter(reference, object);
    write_value(*object.value);
    evaluation->leave(object);
    size.known = true;
    size.lines = lines_ - lines_before;
    size.bytes = measured_ - bytes_before - size.lines * 4 * depth;
    size.depth = deepest_ - depth;
    deepest_ = std::max(deepest_before, deepest_);
  }
  // Each part stays below the bound before it is added, so the sums cannot overflow.
  if (measured_ > max_text_size) throw expansion_too_large(reference);
}

void JsonWriter::check_substitution(const Reference& reference, Evaluation::ValueObject& object) {
  if (!measurer_) measurer_ = std::make_unique<JsonWriter>(window_, evaluation, true);
  measurer_->depth = depth;
  measurer_->measured_ = length_;
  measurer_->measure_substitution(reference, object);
}

template <std::size_t type_size, std::size_t key_size>
void JsonWriter::write_tagged(const char (&type_member)[type_size], const char (&key)[key_size],
                              std::string_view text) {
  Block block(*this, '{', '}', Block::Layout::multi_line);
  block.next_item();
  write_literal(type_member);
  block.next_item();
  write_literal(key);
  write_string(text);
  block.end();
}

}  // namespace

std::string to_json(const Object& root, const IdCollection& ids, bool eval_expressions) {
  std::string text;
  if (!eval_expressions) {
    JsonWriter(text).write_object(root);
    return text;  // the writer, a temporary, has cut the text to its length
  }
  // Each expansion is measured where it is met, before it is written: the
  // text never passes the bound, and the parts of the text that are written
  // once are not walked twice.
  Evaluation evaluation(ids);
  JsonWriter(text, &evaluation).write_object(root);
  return text;
}

std::uint64_t check_evaluated_text(const Object& root, Evaluation& evaluation) {
  std::string window;
  JsonWriter writer(window, &evaluation, true);
  // Without Value objects there is nothing to substitute or compute.
  if (!evaluation.empty()) writer.write_object(root);
  return writer.measured();
}

std::string json_float(double number) {
  std::string text;
  JsonWriter(text).write_float(number);
  return text;
}

}  // namespace Profile
