// libFuzzer target: any bytes as grammar text; a grammar that loads is run once per rule.
#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "peg/grammar.hpp"
#include "peg/peglib.hpp"

namespace {

// Short: without memoisation a grammar can backtrack exponentially in the
// length of its input (cpp-peglib does too without packrat), and such a
// grammar is no defect of the engine.
constexpr std::size_t max_sample = 4;

// Touches everything an action may ask for, and hands on a value of its own.
std::size_t inspect_values(peg::SemanticValues& vs) {
  std::size_t sum = vs.sv().size() + vs.choice() + vs.choice_count() + vs.token().size();
  for (const peg::Any& value : vs)
    if (const auto* n = peg::any_cast<std::size_t>(&value)) sum += *n;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const peg::Log ignore = [](std::size_t, std::size_t, const std::string&, const std::string&) {};

  peg::parser parser;
  parser.set_logger(ignore);
  if (!parser.load_grammar(text)) return 0;

  // The public surface gives rules by name only; the loader's own table lists them.
  const std::unique_ptr<peg::Grammar> grammar = peg::load_grammar_text(text, nullptr);
  if (!grammar) __builtin_trap();  // the same text loaded a moment ago

  // Half the rules get an action, so values both with and without one travel up.
  for (std::size_t r = 0; r < grammar->rules.size(); r += 2)
    parser[grammar->rules[r].name.c_str()] = inspect_values;

  const std::string_view samples[] = {
      std::string_view(""), std::string_view("a"), text.substr(0, max_sample),
      text.substr(text.size() > max_sample ? text.size() - max_sample : 0)};
  for (const auto& rule : grammar->rules) {
    const peg::Definition& definition = parser[rule.name.c_str()];
    for (const std::string_view sample : samples) {
      std::any user_data;
      std::size_t value = 0;
      peg::Result result = definition.parse_and_get_value(sample.data(), sample.size(), user_data,
                                                          value, nullptr, ignore);
      if (!result.ret) result.error_info.output_log(ignore, sample.data(), sample.size());
    }
  }
  return 0;
}
