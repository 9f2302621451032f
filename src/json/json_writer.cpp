// The JSON text of a document: four-space indentation, lists on one line,
// floats as quoted %#.6g texts, strings escaped only where JSON demands it.
#include "json/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "json/evaluate_expression.hpp"

namespace Profile {

namespace {

std::runtime_error reference_cycle(std::string_view id) {
  return std::runtime_error("Reference cycle through '" + std::string(id) + "'");
}

std::runtime_error expansion_too_large(std::string_view id) {
  return std::runtime_error("References expand the JSON text beyond its size limit at '" +
                            std::string(id) + "'");
}

std::runtime_error reference_chain_too_long(std::string_view id) {
  return std::runtime_error("Reference chain through '" + std::string(id) + "' exceeds " +
                            std::to_string(JsonWriter::max_followed_references) +
                            " references");
}

// `followed` is the innermost reference being followed: the cause of the depth.
std::runtime_error text_too_deep(std::string_view followed) {
  std::string message =
      "JSON text nested more than " + std::to_string(JsonWriter::max_text_depth) + " levels deep";
  if (!followed.empty()) message += " at '" + std::string(followed) + "'";
  return std::runtime_error(message);
}

// Bytes that JSON does not allow raw inside a string.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

template <typename T, typename... Format>
std::string_view format_into(std::array<char, 64>& buffer, T number, Format... format) {
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          format...);
  if (error != std::errc()) throw std::runtime_error("Cannot format number");
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// printf's %#.6g without the C locale: six significant digits, the point
// always shown, trailing zeros kept; and a bare trailing point completed
// with a 0. Non-finite values read as glibc writes them.
std::string_view format_float(std::array<char, 64>& buffer, double number) {
  constexpr int precision = 6;
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // The exponent after rounding to six digits picks the notation, as %g does.
  const auto scientific =
      format_into(buffer, number, std::chars_format::scientific, precision - 1);
  const auto e = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  if (exponent < -4 || exponent >= precision) return scientific;
  const auto fixed =
      format_into(buffer, number, std::chars_format::fixed, precision - 1 - exponent);
  if (exponent == precision - 1) {  // no digits after the point
    buffer[fixed.size()] = '.';
    buffer[fixed.size() + 1] = '0';
    return {buffer.data(), fixed.size() + 2};
  }
  return fixed;
}

}  // namespace

JsonWriter::Block::Block(JsonWriter& writer, char open, char close, Layout layout)
    : writer(writer), open(open), close(close), layout(layout) {
  if (writer.depth == max_text_depth)
    throw text_too_deep(writer.followed_.empty() ? "" : writer.followed_.back()->first);
  writer.output.push_back(open);
  ++writer.depth;
}

JsonWriter::Block::~Block() {
  if (!ended) --writer.depth;
}

void JsonWriter::Block::next_item() {
  auto& out = writer.output;
  if (!first) out.push_back(separator);
  if (layout == Layout::multi_line) {
    out.push_back('\n');
    out.append(writer.depth * 4, ' ');
  } else if (!first) {
    out.push_back(' ');
  }
  first = false;
}

void JsonWriter::Block::end() {
  ended = true;
  --writer.depth;
  auto& out = writer.output;
  if (layout == Layout::multi_line) {
    out.push_back('\n');
    out.append(writer.depth * 4, ' ');
  }
  out.push_back(close);
}

void JsonWriter::write_string(std::string_view text) {
  output.push_back('"');
  append_escaped(output, text);
  output.push_back('"');
}

void JsonWriter::write_key(std::string_view key) {
  write_string(key);
  output.append(": ");
}

JsonWriter& JsonWriter::write_object(const Object& object) {
  Block block(*this, '{', '}', Block::Layout::multi_line);
  block.next_item();
  write_key("_type_");
  write_string("object");
  block.next_item();
  write_key("_class_");
  write_string(object.class_name);
  if (!object.id.empty()) {
    block.next_item();
    write_key("_id_");
    write_string(object.id);
  }
  if (!object.children.empty()) {
    block.next_item();
    write_key("_children_");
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
  switch (value.index()) {
    case kind::object:
      return write_object(*std::get<kind::object>(value));
    case kind::dict:
      return write_dict(*std::get<kind::dict>(value));
    case kind::list:
      return write_list(*std::get<kind::list>(value));
    case kind::string:
      write_string(std::get<kind::string>(value));
      return *this;
    case kind::boolean:
      output.append(std::get<kind::boolean>(value) ? "true" : "false");
      return *this;
    case kind::integer: {
      std::array<char, 64> buffer;
      output.append(format_into(buffer, std::get<kind::integer>(value)));
      return *this;
    }
    case kind::floating:
      return write_float(std::get<kind::floating>(value));
    case kind::reference:
      return write_reference(std::get<kind::reference>(value));
    case kind::raw_expression:
      return write_expression(std::get<kind::raw_expression>(value));
    default:
      throw std::bad_variant_access();
  }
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
  output.push_back('"');
  output.append(format_float(buffer, number));
  output.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::write_reference(const Reference& reference) {
  if (evaluate) {
    const auto found = values.find(reference.name);
    if (found != values.end()) {
      const auto* entry = &*found;
      for (const auto* followed : followed_)
        if (followed == entry) throw reference_cycle(entry->first);
      if (followed_.size() == max_followed_references) throw reference_chain_too_long(entry->first);
      const bool outermost = followed_.empty();
      if (outermost) substitution_start_ = output.size();
      const std::size_t substituted = substituted_ + output.size() - substitution_start_;
      const std::size_t elsewhere = output.size() - substituted;
      if (substituted > substitution_allowance + substitution_factor * elsewhere)
        throw expansion_too_large(entry->first);
      followed_.push_back(entry);
      write_value(*entry->second);
      followed_.pop_back();
      if (outermost) substituted_ += output.size() - substitution_start_;
      return *this;
    }
  }
  Block block(*this, '{', '}', Block::Layout::multi_line);
  block.next_item();
  write_key("_type_");
  write_string("reference");
  block.next_item();
  write_key("reference");
  write_string(reference.name);
  block.end();
  return *this;
}

JsonWriter& JsonWriter::write_expression(const RawExpression& expression) {
  if (evaluate) return write_value(*evaluate_expression(expression, values));
  Block block(*this, '{', '}', Block::Layout::multi_line);
  block.next_item();
  write_key("_type_");
  write_string("expression");
  block.next_item();
  write_key("value");
  write_string(expression.text);
  block.end();
  return *this;
}

std::string to_json(const std::shared_ptr<Object>& root, bool eval_expressions) {
  std::string text;
  JsonWriter writer(text, eval_expressions);
  if (eval_expressions) writer.values = build_values_table(root);
  writer.write_object(*root);
  return text;
}

}  // namespace Profile
