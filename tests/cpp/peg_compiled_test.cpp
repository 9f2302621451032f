// The generated matcher against the interpreter: the same outcome, values,
// records and errors on the recorded cases and on mutated documents.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check/id_collection.hpp"
#include "json/json_writer.hpp"
#include "limits.hpp"
#include "parser/integer_literal_error.hpp"
#include "parser/parser.hpp"
#include "parser/profile_grammar.hpp"
#include "parser/profile_matcher.hpp"
#include "peg/compiled.hpp"
#include "peg/grammar.hpp"
#include "peg/matcher_generator.hpp"
#include "peg/peglib.hpp"
#include "recorded_text.hpp"

namespace {

struct Input {
  std::string id;
  std::string entry;
  std::string text;
};

std::vector<Input> recorded_inputs() {
  std::vector<Input> inputs;
  for (const char* name : {"/peg-conformance.jsonl", "/peg-conformance-extra.jsonl"}) {
    std::ifstream file(std::string(QUORVIN_TEST_DATA) + name);
    EXPECT_TRUE(file) << name;
    std::string line;
    while (std::getline(file, line)) {
      auto row = nlohmann::json::parse(line);
      inputs.push_back({row["id"], row["entry"],
                        row.contains("input_b64") ? decode_base64(row["input_b64"])
                                                  : row["input"].get<std::string>()});
    }
  }
  return inputs;
}

// Everything a parse shows: success, length, the error record, the error an
// action threw, and the document tree as JSON text.
std::string outcome(const peg::parser& parser, const Input& input, bool with_tree) {
  std::ostringstream out;
  peg::Log log = [&](size_t line, size_t column, const std::string& message,
                     const std::string& rule) {
    out << "record " << line << ":" << column << " " << message << " (" << rule << ")\n";
  };
  const peg::Definition& rule = parser[input.entry.c_str()];
  try {
    peg::Result result;
    std::shared_ptr<Profile::Object> root;
    if (with_tree && input.entry == "Document") {
      result = rule.parse_and_get_value(input.text.data(), input.text.size(), root, nullptr, log);
    } else {
      result = rule.parse(input.text.data(), input.text.size(), nullptr, log);
    }
    if (!result.ret) result.error_info.output_log(log, input.text.data(), input.text.size());
    out << "ret " << result.ret << " len " << result.len << "\n";
    if (root) {
      try {
        out << Profile::to_json(*root, Profile::collect_ids(*root), false) << "\n";
      } catch (const std::exception& error) {
        out << "tree error " << error.what() << "\n";
      }
    }
  } catch (const Profile::IntegerLiteralError& error) {
    out << "integer error at " << (error.at - input.text.data()) << ": " << error.what() << "\n";
  }
  return out.str();
}

// The documents' parser and the bare grammar, each compiled and interpreted.
struct Parsers {
  Parsers() {
    EXPECT_TRUE(bare_compiled.load_grammar(Profile::profile_grammar));
    EXPECT_TRUE(bare_compiled.attach(Profile::profile_matcher));
    EXPECT_TRUE(bare_interpreted.load_grammar(Profile::profile_grammar));
    interpreted.detach();
  }
  peg::parser compiled = Profile::create_parser();
  peg::parser interpreted = Profile::create_parser();
  peg::parser bare_compiled;
  peg::parser bare_interpreted;

  void expect_same(const Input& input) const {
    SCOPED_TRACE(input.id);
    EXPECT_EQ(outcome(compiled, input, true), outcome(interpreted, input, true));
    EXPECT_EQ(outcome(bare_compiled, input, false), outcome(bare_interpreted, input, false));
  }
};

// Inputs and the string value a rule gives for each.
using StringValueCases = std::vector<std::pair<std::string, std::string>>;

// Parses each case's input with `rule` of `parser`, whose matcher is the
// generated one when `attach`, and compares the value.
void expect_string_values(peg::parser& parser, const char* rule, const StringValueCases& cases,
                          bool attach) {
  for (const auto& [input, expected] : cases) {
    std::string value;
    ASSERT_TRUE(parser[rule].parse_and_get_value(input.data(), input.size(), value).ret) << input;
    EXPECT_EQ(value, expected) << input << (attach ? " (compiled)" : " (interpreter)");
  }
}

// `cases` through Value on both engines, with List's action alone: it
// names its values in order, a string value as it is, e for an empty one.
void expect_list_values(const StringValueCases& cases) {
  for (bool attach : {true, false}) {
    peg::parser parser;
    ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
    if (attach) {
      ASSERT_TRUE(parser.attach(Profile::profile_matcher));
    }
    parser["List"] = [](peg::SemanticValues& vs) {
      std::string text = "[";
      for (const auto& v : vs)
        text += v.get_if<std::string>() ? peg::any_cast<std::string>(v) : "e";
      return text + "]";
    };
    expect_string_values(parser, "Value", cases, attach);
  }
}

TEST(CompiledMatcher, IsAttachedToTheDocumentsParser) {
  EXPECT_TRUE(Profile::get_parser().attached());
  EXPECT_TRUE(Profile::get_locating_parser().attached());
}

TEST(CompiledMatcher, AttachesOnlyToItsOwnGrammarText) {
  std::string edited(Profile::profile_grammar);
  edited.replace(edited.find("[0-9]+"), 6, "[0-8]+");
  peg::parser parser;
  ASSERT_TRUE(parser.load_grammar(edited));
  EXPECT_FALSE(parser.attach(Profile::profile_matcher));
  EXPECT_FALSE(parser.attached());
  peg::parser other;
  ASSERT_TRUE(other.load_grammar("A <- 'a'"));
  EXPECT_FALSE(other.attach(Profile::profile_matcher));
}

TEST(CompiledMatcher, RunsActionsOnlyAlongTheDerivationThatSucceeded) {
  // A value the interpreter cannot keep in its memo (a string) is made
  // again each time FloatDot is tried; along the derivation, once per digit run.
  for (bool attach : {true, false}) {
    peg::parser parser;
    ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
    if (attach) {
      ASSERT_TRUE(parser.attach(Profile::profile_matcher));
    }
    int calls = 0;
    parser["Unsigned"] = [&calls](peg::SemanticValues& vs) {
      ++calls;
      return std::string(vs.sv());
    };
    const std::string text = "r { x: 1.5 }";
    ASSERT_TRUE(parser["Document"].parse(text.data(), text.size()).ret);
    EXPECT_EQ(calls, attach ? 2 : 4);
  }
}

TEST(CompiledMatcher, KeepsALoneValueOrCallsTheActionAsTheInterpreterDoes) {
  // Integer, Operand and Factor give back a lone string unchanged, as they
  // promise; any other values they turn into a text that names the rule and
  // the values (# for a number).
  const auto named = [](char rule) {
    return [rule](peg::SemanticValues& vs) {
      if (vs.size() == 1 && vs[0].get_if<std::string>() != nullptr)
        return peg::any_cast<std::string>(vs[0]);
      std::string text = {rule, '('};
      for (const auto& v : vs)
        text += v.get_if<std::string>() ? peg::any_cast<std::string>(v) : "#";
      return text + ")";
    };
  };
  const StringValueCases cases = {{"7", "7"},      {"-7", "F(#7)"},      {"--7", "F(#I(#7))"},
                                  {"abc", "O(#)"}, {"-abc", "F(#O(#))"}, {"2 * -3", "2"},
                                  {"(4)", "4"},    {"(-4)", "F(#4)"}};
  for (bool attach : {true, false}) {
    peg::parser parser;
    ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
    if (attach) {
      ASSERT_TRUE(parser.attach(Profile::profile_matcher));
    }
    parser["Unsigned"] = [](peg::SemanticValues& vs) { return std::string(vs.sv()); };
    parser["Sign"] = [](peg::SemanticValues&) { return 0; };
    parser["Identifier"] = [](peg::SemanticValues&) { return 0; };
    parser["Integer"] = peg::Action(named('I')).passing_lone_value();
    parser["Operand"] = peg::Action(named('O')).passing_lone_value();
    parser["Factor"] = peg::Action(named('F')).passing_lone_value();
    expect_string_values(parser, "Expr", cases, attach);
  }
}

TEST(CompiledMatcher, KeepsALoneValueOfTheTypePassedOnAsTheInterpreterDoes) {
  // Value gives back a lone string unchanged: Boolean's (a string) stays as
  // it is, and so does a List's first value when it is one (List has no
  // action); Dict's (a number), an empty List's or String's (no action:
  // empty) and an Expr's (a number) go to the action, which names them.
  const StringValueCases cases = {{"true", "B"},     {"{}", "V(#)"},    {"[]", "V(#)"},
                                  {"\"s\"", "V(#)"}, {"1 + 2", "V(#)"}, {"[false, {}]", "B"}};
  for (bool attach : {true, false}) {
    peg::parser parser;
    ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
    if (attach) {
      ASSERT_TRUE(parser.attach(Profile::profile_matcher));
    }
    parser["Boolean"] = [](peg::SemanticValues&) { return std::string("B"); };
    parser["Dict"] = [](peg::SemanticValues&) { return 5; };
    parser["Expr"] = [](peg::SemanticValues&) { return 1.5; };
    parser["Value"] = peg::Action([](peg::SemanticValues& vs) {
                        if (vs.size() == 1 && vs[0].get_if<std::string>() != nullptr)
                          return peg::any_cast<std::string>(vs[0]);
                        std::string text = "V(";
                        for (const auto& v : vs)
                          text += v.get_if<std::string>() ? peg::any_cast<std::string>(v) : "#";
                        return text + ")";
                      }).passing_lone_value();
    expect_string_values(parser, "Value", cases, attach);
  }
}

// The compiled run keeps what it derives from the attached actions between
// parses: actions attached, replaced or made to pass a value on later must
// take effect on the next parse of the same parser.
TEST(CompiledMatcher, FollowsActionsChangedBetweenParses) {
  const std::string input = "[1, [2], \"s\"]";
  for (bool attach : {true, false}) {
    peg::parser parser;
    ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
    if (attach) {
      ASSERT_TRUE(parser.attach(Profile::profile_matcher));
    }
    const auto naming = [](peg::SemanticValues& vs) {
      std::string text = "[";
      for (const auto& v : vs)
        text += v.get_if<std::string>() ? peg::any_cast<std::string>(v) : "e";
      return text + "]";
    };
    parser["List"] = naming;
    expect_string_values(parser, "Value", {{input, "[e[e]e]"}}, attach);
    // Counted instead of named.
    parser["List"] = [](peg::SemanticValues& vs) { return std::to_string(vs.size()); };
    expect_string_values(parser, "Value", {{input, "3"}}, attach);
    // A rule that reached no action now does: its match must leave a value.
    parser["List"] = naming;
    parser["String"] = [](peg::SemanticValues&) { return std::string("S"); };
    expect_string_values(parser, "Value", {{input, "[e[e]S]"}}, attach);
    // Value passes a lone string on as it is, and makes one of anything else.
    parser["Value"] = peg::Action([](peg::SemanticValues& vs) {
                        const auto* lone = vs.size() == 1 ? vs[0].get_if<std::string>() : nullptr;
                        return lone != nullptr ? *lone : std::string("v");
                      }).passing_lone_value<std::string>();
    expect_string_values(parser, "Value", {{input, "[v[v]S]"}}, attach);
  }
}

TEST(CompiledMatcher, GivesValueFreeMatchesAnEmptyValueEachAsTheInterpreterDoes) {
  // Only List has an action: a String, Boolean or Expr under it reaches none
  // and leaves one empty value (e), its entry short or long by its length,
  // among the texts of the nested lists, in order.
  const std::string long_string = "\"" + std::string(300, 's') + "\"";
  const StringValueCases cases = {
      {"[1, \"s\", true]", "[eee]"},
      {"[[1], " + long_string + "]", "[[e]e]"},
      {"[" + long_string + ", [true, " + long_string + "], 2 * 3]", "[e[ee]e]"},
      {"[[], [[" + long_string + "]]]", "[[][[e]]]"}};
  expect_list_values(cases);
}

// An action naming its values in order: a string value as it is, e for an
// empty one, # for any other; then its alternative where it has one.
std::function<std::string(peg::SemanticValues&)> naming(char rule) {
  return [rule](peg::SemanticValues& vs) {
    std::string text = {rule, '('};
    for (const auto& v : vs) {
      if (v.get_if<std::string>() != nullptr)
        text += peg::any_cast<std::string>(v);
      else
        text += v.has_value() ? "#" : "e";
    }
    text += ")";
    if (vs.choice() != 0) text += "/" + std::to_string(vs.choice());
    return text;
  };
}

TEST(CompiledMatcher, GivesActionsTheEmptyValuesOfMatchesWithoutEntriesAsTheInterpreterDoes) {
  // The class name and the name of an object's head leave no entry when they
  // reach no action: their empty values, one or two, are the head's; with
  // an action on ClassName, the name's empty value comes after its value;
  // with one on Identifier, none is empty. The same in attributes (whose
  // name is an empty value, the first: Attribute has no action) and in
  // nested objects; a Sum passing a lone value on sees the empty values of
  // its products and operators, a reference's value between them (a signed
  // Factor's first value is its sign's: empty), one in parentheses.
  struct Case {
    const char* actions;  // which rules have an action, see below
    const char* rule;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"head", "Object", "a {}", "O(H(e))"},
      {"head", "Object", "a.b {}", "O(H(e))"},
      {"head", "Object", "a.b c {}", "O(H(ee))"},
      {"head", "Object", "a c { x: 1 }", "O(H(ee)e)"},
      {"head", "Object", "a { x: b.c d {} y: 2 }", "O(H(e)ee)"},
      {"head", "Object", "a { b {} c d { e {} } }", "O(H(e)O(H(e))O(H(ee)O(H(e))))"},
      {"class", "ObjectHead", "a b", "H(Ce)"},
      {"class", "ObjectHead", "a.b", "H(C)"},
      {"class", "Object", "a.b c { d {} }", "O(H(Ce)O(H(C)))"},
      {"name", "ObjectHead", "a.b c", "H(ac)"},
      {"name", "ObjectHead", "a", "H(a)"},
      {"sum", "Sum", "1 + 2", "S(eee)"},
      {"sum", "Sum", "1 + x - 2.5", "S(eeoee)"},
      {"sum", "Sum", "-x + (y)", "S(eeo)"},
  };
  for (bool attach : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.actions) + ": " + c.input);
      peg::parser parser;
      ASSERT_TRUE(parser.load_grammar(Profile::profile_grammar));
      if (attach) {
        ASSERT_TRUE(parser.attach(Profile::profile_matcher));
      }
      const std::string actions = c.actions;
      if (actions == "head" || actions == "class" || actions == "name") {
        parser["ObjectHead"] = naming('H');
        parser["Object"] = naming('O');
      }
      if (actions == "class")
        parser["ClassName"] = [](peg::SemanticValues&) { return std::string("C"); };
      if (actions == "name")
        parser["Identifier"] = [](peg::SemanticValues& vs) { return std::string(vs.sv()); };
      if (actions == "sum") {
        // As promised, a lone string is given back unchanged.
        parser["Sum"] = peg::Action([](peg::SemanticValues& vs) {
                          if (vs.size() == 1 && vs[0].get_if<std::string>() != nullptr)
                            return peg::any_cast<std::string>(vs[0]);
                          return naming('S')(vs);
                        }).passing_lone_value();
        parser["Reference"] = [](peg::SemanticValues&) { return std::string("o"); };
      }
      expect_string_values(parser, c.rule, {{c.input, c.expected}}, attach);
    }
  }
}

// Many empty values between entries: a list's items that reach no action,
// before, between and after nested lists, so that marks lie far above the
// replay's stack and the stack grows past what the trace alone asks for.
TEST(CompiledMatcher, KeepsManyEmptyValuesBetweenEntriesAsTheInterpreterDoes) {
  const auto items = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "1, ";
    return text;
  };
  StringValueCases cases;
  for (size_t count : {2046, 2047, 2048, 2049, 6000}) {
    cases.push_back({"[" + items(count) + "[2, [3]], " + items(count) + "4]",
                     "[" + std::string(count, 'e') + "[e[e]]" + std::string(count + 1, 'e') + "]"});
  }
  expect_list_values(cases);
}

TEST(CompiledMatcher, AgreesWithTheInterpreterOnEveryRecordedCase) {
  const Parsers parsers;
  const auto inputs = recorded_inputs();
  ASSERT_GT(inputs.size(), 5400u);
  for (const auto& input : inputs) parsers.expect_same(input);
}

// The generated matcher run alone, each rule traced (no rule value-free) or
// scanned (all value-free): the end of its match, compiled::failed, or
// compiled::failed too when it leaves the parse to the interpreter.
size_t compiled_end(const peg::Grammar& grammar, const Input& input, bool value_free) {
  const size_t count = grammar.rules.size();
  const std::vector<char> free(count, value_free ? 1 : 0);
  std::vector<char> result_first(count, 0);
  for (size_t r = 0; r < count; ++r) result_first[r] = !value_free && r % 2 == 0;
  const std::vector<uint32_t> no_flags(count, 0);
  const peg::Interrupt none;
  peg::compiled::Run run(input.text.data(), input.text.size(), free.data(), result_first.data(),
                         none, count, no_flags.data());
  try {
    return Profile::profile_matcher.match(run, grammar.rule_index.at(input.entry), 0);
  } catch (const peg::compiled::Bail&) {
    return peg::compiled::failed;
  }
}

// A fault in the matcher that makes it fail leaves every parse to the
// interpreter, so that outcomes agree and only speed shows it: what the
// interpreter accepts whole, the compiled run must accept too.
TEST(CompiledMatcher, AcceptsWhatTheInterpreterAccepts) {
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  peg::parser bare;
  ASSERT_TRUE(bare.load_grammar(Profile::profile_grammar));
  bare.detach();
  std::vector<Input> inputs = recorded_inputs();
  // Inputs that end where the matcher reads the next byte to choose, and
  // layout of every kind next to the end.
  for (const char* text :
       {"r {}", "r {}\n", "r {} ", "r {}\r\n", "r {}\r", "r {}#", "r {}// c", "r { x: 1 }",
        "r { x: 1}", "r { x: a }", "r { x: a.b c {} }", "r {\r\n  x: 1\r\n  y: 2 # c\r\n}\r\n",
        "r {\r  x: 1\r}\r", "r {\n\t x: 1\t// c\n\n}", "r { x: 1e5 y: 2.e3 z: .5E-1 }",
        "r { x: - ( 1 ) * +2 / a.b }", "r { x: \"\" }", "r { x: [,] }",
        // A class name followed by each byte that can go on to an object's
        // '{' (the object's first name is scanned and the byte after it
        // tested before the rest), in an item and in a value.
        "r { a.b {} }", "r { a{} }", "r { a\t{} }", "r {\n a\n{} }", "r { a\r\n{} }",
        "r { a# c\n{} }", "r { a// c\n{} }", "r { a b{} }", "r { x: a{} }", "r { x: a\r{} }",
        "r { x: a.b# c\n{} }", "r { a", "r { x: a"})
    inputs.push_back({text, "Document", text});
  size_t accepted = 0;
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.id);
    const peg::Result result =
        bare[input.entry.c_str()].parse(input.text.data(), input.text.size(), nullptr, nullptr);
    const size_t expected = result.ret ? result.len : peg::compiled::failed;
    if (expected == input.text.size()) ++accepted;
    // A match of the whole text is the compiled run's to vouch for; a shorter
    // one or none the interpreter decides again, so only a whole match is
    // compared.
    for (bool value_free : {false, true}) {
      const size_t end = compiled_end(*grammar, input, value_free);
      if (expected == input.text.size())
        EXPECT_EQ(end, expected) << value_free;
      else
        EXPECT_NE(end, input.text.size()) << value_free;
    }
  }
  EXPECT_GT(accepted, 1000u);
}

// A float form is skipped where the byte after the run of signs and digits
// (dot included for an exponent form) cannot go on to it: every number form
// and near-number, in a value, as an operand, and cut short by the end.
TEST(CompiledMatcher, AgreesWithTheInterpreterOnEveryNumberForm) {
  const Parsers parsers;
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  size_t accepted = 0;
  for (const char* number :
       {"0",     "12",    "-3",    "+4",    "5.",       "6.7",   ".8",
        "-.9",   "+1.",   "1e5",   "1E5",   "1e+5",     "1e-5",  "1.e5",
        "1.5e5", ".5e5",  "1e.5",  "1e5.",  "1.5E-3.5", "-1e-1", "1e",
        "1e+",   "1.e",   ".e5",   ".",     "+",        "-.",    "+-1",
        "1-2",   "1+2.5", "1.5.5", "1ee5",  "1e5e5",    "1x",    "1_",
        "2.x",   "1 e5",  "1. 5",  "1*2e3", "(1.5)",    "- 1e5", "12345678901234567890",
        "0.0e0"}) {
    for (const std::string& text :
         {"r { x: " + std::string(number) + " }", "r { x: [" + std::string(number) + ", 2] }",
          "r { x: 3 * " + std::string(number) + " }", "r { x: " + std::string(number)}) {
      parsers.expect_same({text, "Document", text});
      // A form skipped wrongly fails the compiled run, which the
      // interpreter then decides: only the run alone shows it.
      const peg::Result result =
          parsers.bare_interpreted["Document"].parse(text.data(), text.size(), nullptr, nullptr);
      if (!result.ret || result.len != text.size()) continue;
      ++accepted;
      for (bool value_free : {false, true})
        EXPECT_EQ(compiled_end(*grammar, {text, "Document", text}, value_free), text.size())
            << text << " " << value_free;
    }
  }
  EXPECT_GT(accepted, 60u);
}

// Layout's blanks and line ends are taken as one run where no round of its
// loop could end inside it, and only the rest (comments, a lone '/', the end
// of the text) round by round: every kind of run, alone and before each kind
// of text, as layout on its own and around a document's tokens, through the
// whole parse and through the compiled run alone.
TEST(CompiledMatcher, AgreesWithTheInterpreterOnLayoutRuns) {
  const Parsers parsers;
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"none", ""},
      {"blank", " "},
      {"blanks", "        "},
      {"tab", "\t"},
      {"blanks and tabs", " \t \t\t  "},
      {"lf", "\n"},
      {"crlf", "\r\n"},
      {"cr", "\r"},
      {"cr cr lf", "\r\r\n"},
      {"lf cr", "\n\r"},
      {"crlf crlf", "\r\n\r\n"},
      {"lf indent", "\n            "},
      {"crlf indent", "\r\n\t    "},
      {"cr indent", "\r    "},
      {"long mix", " \t\r\n\n\r \r\r\t\n                 \t"},
      {"hash comment", "# c\n"},
      {"slash comment", "// c\r\n"},
      {"comment at cr", "#c\r  x"},
      {"empty comments", "#\n//\n"},
      {"comment without line end", "  # c"},
      {"comments between blanks", " \n# c {\n   // d: 1\r\n\t"},
      {"comment after blanks", "    // c\n    "},
      {"slash alone", " /"},
      {"slash first", "/ "},
      {"comment first without line end", "# c"},
      {"slash and blank", "\n/ \n"},
      {"slash before comment", " /// c\n"},
      {"hash in blanks", "\t#\t\n\t"},
      {"non-ascii comment", "# \xC3\xA9\n "},
      // One blank, then each kind of byte: a lone byte run or more rounds.
      {"blank lf", " \n"},
      {"tab cr", "\t\r"},
      {"blank hash", " #\n"},
      {"tab slashes", "\t// c\n"},
      {"lf blank", "\n "},
  };
  const std::vector<std::string> tails = {"", "x", "/x", "/", "#", "}", "\xC3\xA9", "\x01"};
  size_t whole = 0;
  for (const auto& [name, run] : runs) {
    for (const std::string& tail : tails) {
      const std::string text = run + tail;
      const Input alone{name + " then " + tail, "S", text};
      SCOPED_TRACE(alone.id);
      EXPECT_EQ(outcome(parsers.bare_compiled, alone, false),
                outcome(parsers.bare_interpreted, alone, false));
      // A run the compiled matcher ends wrongly, even where the parse goes
      // on to the interpreter, shows in its end.
      const peg::Result result =
          parsers.bare_interpreted["S"].parse(text.data(), text.size(), nullptr, nullptr);
      // A shorter match leaves its length: S matches nothing empty, so a
      // length of 0 is a failure.
      const size_t expected = result.ret || result.len != 0 ? result.len : peg::compiled::failed;
      for (bool value_free : {false, true})
        EXPECT_EQ(compiled_end(*grammar, alone, value_free), expected) << value_free;
      for (const std::string& document :
           {run + "r {" + run + "x:" + run + "1" + run + "y: [1," + run + "2]" + run + "}" + tail,
            "r { a.b" + run + "c" + run + "{} }" + run + tail}) {
        parsers.expect_same({alone.id + " in " + document, "Document", document});
        const peg::Result parsed = parsers.bare_interpreted["Document"].parse(
            document.data(), document.size(), nullptr, nullptr);
        if (!parsed.ret || parsed.len != document.size()) continue;
        ++whole;
        for (bool value_free : {false, true})
          EXPECT_EQ(compiled_end(*grammar, {document, "Document", document}, value_free),
                    document.size())
              << value_free;
      }
    }
  }
  EXPECT_GT(whole, 40u);
}

// A choice reads its first byte once and tries only the alternatives that
// can start on it (all of them at the end of the text): every byte before
// each kind of text, through each rule whose choices decide on it, alone
// and as a value of a document.
TEST(CompiledMatcher, AgreesWithTheInterpreterOnEveryFirstByteOfAChoice) {
  const Parsers parsers;
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  const std::vector<std::string> tails = {"",  "1",  "a {}", "x: 1", ".5e3", "\"s\"",
                                          "]", "\n", "rue",  "alse", "/ c\n"};
  size_t matched = 0;
  for (const char* rule : {"Value", "ObjectItem", "Operand", "Factor", "Float", "FloatDot",
                           "FloatExp", "Boolean", "EndOfLine", "KeyVal", "S", "Integer"}) {
    for (size_t byte = 0; byte < 256; ++byte) {
      for (const std::string& tail : tails) {
        const std::string text = std::string(1, static_cast<char>(byte)) + tail;
        const Input alone{std::string(rule) + " on byte " + std::to_string(byte) + " then " + tail,
                          rule, text};
        SCOPED_TRACE(alone.id);
        const peg::Result result =
            parsers.bare_interpreted[rule].parse(text.data(), text.size(), nullptr, nullptr);
        // None of these rules matches empty: a length of 0 is a failure.
        const size_t expected = result.ret || result.len != 0 ? result.len : peg::compiled::failed;
        matched += expected != peg::compiled::failed;
        for (bool value_free : {false, true})
          EXPECT_EQ(compiled_end(*grammar, alone, value_free), expected) << value_free;
      }
    }
  }
  EXPECT_GT(matched, 2000u);
  for (size_t byte = 0; byte < 256; ++byte) {
    for (const std::string& tail : {std::string(""), std::string("rue"), std::string("1 }")}) {
      const std::string document = "r { x: " + std::string(1, static_cast<char>(byte)) + tail;
      parsers.expect_same({"document with byte " + std::to_string(byte) + " then " + tail,
                           "Document", document + " }"});
    }
  }
}

// The calls of a compiled run of `text` from Document, all rules traced.
size_t compiled_calls(const peg::Grammar& grammar, const std::string& text) {
  const size_t count = grammar.rules.size();
  const std::vector<char> traced(count, 0);
  const std::vector<uint32_t> no_flags(count, 0);
  const peg::Interrupt none;
  peg::compiled::Run run(text.data(), text.size(), traced.data(), traced.data(), none, count,
                         no_flags.data());
  try {
    Profile::profile_matcher.match(run, grammar.rule_index.at("Document"), 0);
  } catch (const peg::compiled::Bail&) {
  }
  return run.calls();
}

// An object value failing deep inside is tried again as a reference and the
// object after it, level by level: the failure memo keeps the compiled run's
// calls linear in the levels, where each level would double them.
TEST(CompiledMatcher, TakesLinearlyManyCallsOnFailuresRepeatedAtEachLevel) {
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  auto nested = [](size_t levels) {
    std::string text = "r {";
    for (size_t level = 0; level < levels; ++level) text += " q: a b {";
    text += " q: ! ";
    for (size_t level = 0; level < levels; ++level) text += "}";
    return text + " }";
  };
  const size_t ten = compiled_calls(*grammar, nested(10));
  const size_t twenty = compiled_calls(*grammar, nested(20));
  EXPECT_GT(ten, 10u);
  EXPECT_LT(twenty, 3 * ten);
}

// The same through each kind of level that can hold an object value tried
// again: an attribute's value, a list's item, a dict's value, an operand
// after a failed parenthesised expression; each against the interpreter.
TEST(CompiledMatcher, TakesLinearlyManyCallsOnFailuresRepeatedThroughEachKindOfLevel) {
  const Parsers parsers;
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, nullptr);
  ASSERT_TRUE(grammar);
  struct Level {
    const char* name;
    const char* open;
    const char* close;
  };
  const std::vector<Level> levels = {
      {"attribute", " q: a b {", "}"},
      {"list item", " q: [a b {", "}]"},
      {"dict value", " q: {k: a b {", "}}"},
      {"item after a list", " q: [1, (2 * a b {", "})]"},
      {"object in an object", " a.b c { d {", "}}"},
      {"mixed", " q: [{k: a b { x: (1 + a b {", "})}}]"},
  };
  auto nested = [](const Level& level, size_t count) {
    std::string text = "r {";
    for (size_t k = 0; k < count; ++k) text += level.open;
    text += " q: ! ";
    for (size_t k = 0; k < count; ++k) text += level.close;
    return text + " }";
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(level.name);
    const size_t ten = compiled_calls(*grammar, nested(level, 10));
    const size_t twenty = compiled_calls(*grammar, nested(level, 20));
    EXPECT_GT(ten, 10u);
    EXPECT_LT(twenty, 3 * ten);
    parsers.expect_same({level.name, "Document", nested(level, 6)});
  }
}

// The rules whose failures the generated matcher keeps in its memo, by the
// calls to the memo in the generated source: a rule leaves them out only
// where another rule's memo answers each repeat of its failed attempts.
TEST(MatcherGenerator, KeepsTheFailureMemoOnlyWhereAnotherRulesMemoAnswersNoRepeat) {
  struct Case {
    const char* name;
    std::string grammar;
    std::set<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"profile grammar",
       std::string(Profile::profile_grammar),
       {"Factor", "List", "KeyVal", "Dict", "Value", "ObjectItem", "Object"}},
      // A's failure is B's and B is named only where it fails A: one of the
      // two keeps its memo.
      {"leaning on each other", "S <- A !.\nA <- B C*\nB <- '(' A ')' / 'b'\nC <- 'c'\n", {"A"}},
      // The rest of A can fail: A's failure is not B's alone.
      {"rest can fail", "S <- A !.\nA <- B 'x'\nB <- '(' A ')' / 'b'\n", {"A"}},
      // B's failure fails A where B is not A's last alternative: A goes on.
      {"not the last alternative", "S <- A !.\nA <- B / 'a'\nB <- '(' A ')'\n", {"A", "B"}},
      {"the last alternative", "S <- A !.\nA <- 'a' / B\nB <- '(' A ')'\n", {"A"}},
      // Inside an option or a loop B's failure fails nothing.
      {"optional", "S <- A !.\nA <- 'a' B?\nB <- '(' A ')'\n", {"A", "B"}},
      {"repeated", "S <- A !.\nA <- 'a' B*\nB <- '(' A ')'\n", {"A", "B"}},
      // Named twice: each place may try it again.
      {"named twice", "S <- A !.\nA <- 'a' B / 'b' B\nB <- '(' A ')'\n", {"A", "B"}},
      // Named once, inside a predicate, where its failure fails nothing (B);
      // B2 is named where its failure fails A.
      {"in a predicate",
       "S <- A !.\nA <- 'a' &B B2\nB <- '(' A ')'\nB2 <- '(' A ')'\n",
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grammar = peg::load_grammar_text(c.grammar, nullptr);
    ASSERT_TRUE(grammar);
    const std::string source = peg::generate_matcher(*grammar, c.grammar, "x.hpp", "x::matcher");
    std::set<std::string> kept;
    for (uint32_t r = 0; r < grammar->rules.size(); ++r)
      if (source.find("r.failed_before(" + std::to_string(r) + ", p)") != std::string::npos)
        kept.insert(grammar->rules[r].name);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(CompiledMatcher, CallsTheInterruptHookRegularlyAndStopsWhenItThrows) {
  const peg::parser& parser = Profile::get_parser();
  std::string text = "root r {\n";
  while (text.size() < 4000000) text += "  a: [1, 2.5, \"s\", x.y z {}, {k: -3}]\n";
  text += "}\n";
  size_t calls = 0;
  const peg::Interrupt count = [&calls] { ++calls; };
  std::shared_ptr<Profile::Object> root;
  ASSERT_TRUE(parser["Document"]
                  .parse_and_get_value(text.data(), text.size(), root, nullptr, nullptr, count)
                  .ret);
  // At least one call for every interval of rule calls the match takes:
  // a few rule calls a byte.
  EXPECT_GE(calls, text.size() / peg::interrupt_interval) << calls;

  struct Stop {};
  const peg::Interrupt stop = [] { throw Stop{}; };
  EXPECT_THROW(parser["Document"].parse(text.data(), text.size(), nullptr, nullptr, stop), Stop);
}

// A long run of values matched inline, none calling a rule out of line (a
// list of strings, booleans, empty lists or dicts, the values of a dict):
// each round of the loop serves the hook.
TEST(CompiledMatcher, CallsTheInterruptHookRegularlyInLongRunsOfValuesMatchedInline) {
  const peg::parser& parser = Profile::get_parser();
  struct Run {
    const char* name;
    const char* open;
    const char* item;
    const char* close;
  };
  const std::vector<Run> runs = {
      {"strings", "[", "\"s\", ", "]"},
      {"booleans", "[", "true, ", "]"},
      {"empty lists", "[", "[], ", "]"},
      {"empty dicts", "[", "{}, ", "]"},
      {"dict of strings", "{", "k: \"s\", ", "}"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    std::string text = std::string("r { a: ") + run.open;
    while (text.size() < 4000000) text += run.item;
    text += std::string(run.close) + " }\n";
    size_t calls = 0;
    const peg::Interrupt count = [&calls] { ++calls; };
    ASSERT_TRUE(parser["Document"].parse(text.data(), text.size(), nullptr, nullptr, count).ret);
    // A rule call for every four bytes, at least.
    EXPECT_GE(calls, text.size() / (4 * peg::interrupt_interval)) << calls;
  }
}

// Mutations that keep a document close to valid: a byte dropped, doubled or
// replaced by one of the grammar's own, or a span moved elsewhere.
std::string mutate(const std::string& text, std::mt19937& random) {
  static const std::string bytes = " \t\r\n{}[](),:.\"#/+-*eE0123456789aZ_\xC3\xA9";
  std::string out = text;
  if (out.empty()) return bytes.substr(random() % bytes.size(), 1);
  const size_t at = random() % out.size();
  switch (random() % 4) {
    case 0:
      out.erase(at, 1);
      break;
    case 1:
      out.insert(at, 1, out[at]);
      break;
    case 2:
      out[at] = bytes[random() % bytes.size()];
      break;
    default: {
      const size_t length = 1 + random() % std::min<size_t>(16, out.size() - at);
      const std::string span = out.substr(at, length);
      out.erase(at, length);
      out.insert(random() % (out.size() + 1), span);
      break;
    }
  }
  return out;
}

TEST(CompiledMatcher, AgreesWithTheInterpreterOnMutatedDocuments) {
  const Parsers parsers;
  std::mt19937 random(20261216);
  size_t count = 0;
  for (const auto& input : recorded_inputs()) {
    if (input.entry != "Document" || count++ % 4 != 0) continue;
    std::string text = input.text;
    for (int round = 0; round < 3; ++round) {
      text = mutate(text, random);
      parsers.expect_same({input.id + " mutated " + std::to_string(round), "Document", text});
    }
  }
}

// Near the engine's nesting bound the compiled run leaves the parse to the
// interpreter, which reports the bound as before.
TEST(CompiledMatcher, AgreesWithTheInterpreterNearTheNestingBound) {
  const Parsers parsers;
  for (const char* opening : {"[", "(", "{a: ", "a { b: "}) {
    for (size_t levels : {100, 300, 450, 500, 520, 600, 1200}) {
      const std::string open(opening);
      std::string closing = open == "[" ? "]" : open == "(" ? ")" : "}";
      std::string text = "r { x: ";
      for (size_t i = 0; i < levels; ++i) text += open;
      text += "1";
      for (size_t i = 0; i < levels; ++i) text += closing;
      text += " }";
      parsers.expect_same({open + std::to_string(levels), "Document", text});
      if (levels == 1200) {
        const std::string deep = outcome(parsers.compiled, {"", "Document", text}, false);
        EXPECT_NE(deep.find("ret 0"), std::string::npos) << deep;
      }
      parsers.expect_same(
          {open + std::to_string(levels) + " cut", "Document", text.substr(0, text.size() - 3)});
    }
  }
}

// A compiled run that stayed within the low frame bound says so, and the
// brackets it matched then nest no deeper than the document bound: the
// parse skips measuring the text on that word.
TEST(CompiledMatcher, SaysShallowOnlyWhenItsFramesBoundTheBrackets) {
  const Parsers parsers;
  for (const char* opening : {"[", "(", "{a: ", "a { b: "}) {
    bool seen_shallow = false;
    for (size_t levels = 1; levels <= 300; ++levels) {
      const std::string open(opening);
      const std::string closing = open == "[" ? "]" : open == "(" ? ")" : "}";
      std::string text = "r { x: ";
      for (size_t i = 0; i < levels; ++i) text += open;
      text += "1";
      for (size_t i = 0; i < levels; ++i) text += closing;
      text += " }";
      std::shared_ptr<Profile::Object> root;
      const peg::Result result =
          parsers.compiled["Document"].parse_and_get_value(text.data(), text.size(), root);
      ASSERT_TRUE(result.ret) << open << levels;
      const size_t depth = levels + 1;  // the root's braces open a level
      if (result.shallow) {
        EXPECT_LE(depth, quorvin::limits::document_nesting) << open << levels;
      }
      seen_shallow |= result.shallow;
    }
    EXPECT_TRUE(seen_shallow) << opening;
  }
  // The interpreter does not say.
  std::shared_ptr<Profile::Object> root;
  const std::string text = "r { x: [1] }";
  EXPECT_FALSE(
      parsers.interpreted["Document"].parse_and_get_value(text.data(), text.size(), root).shallow);
}

// The trace keeps most entries in one slot and the rest (long text, many
// values above the rule's mark, a rule or an alternative past the slot's
// bits) in more; the replay finds a slot's mark from its low bits and its own
// stack. Cases on both sides of each bound, long entries at every offset
// from a chunk's end, and marks deep under open rules.
TEST(CompiledMatcher, AgreesWithTheInterpreterOnShortAndLongTraceEntries) {
  const Parsers parsers;
  const auto list = [](size_t count, const std::string& element) {
    std::string text = "r { x: [";
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + element;
    return text + "] }";
  };
  for (size_t count : {4094, 4095, 4096, 4097, 9000})
    parsers.expect_same({"list of " + std::to_string(count), "Document", list(count, "0")});
  for (size_t length : {253, 254, 255, 256, 257, 70000}) {
    const std::string string = "\"" + std::string(length, 's') + "\"";
    parsers.expect_same({"string of " + std::to_string(length), "Document", list(3, string)});
  }
  // Long entries among short ones, so that some fall on a chunk's last slot.
  for (size_t shift = 0; shift < 6; ++shift) {
    std::string text = "r {\n";
    for (size_t i = 0; i < shift; ++i) text += "  p" + std::to_string(i) + ": 1\n";
    for (size_t i = 0; i < 3000; ++i)
      text += "  a" + std::to_string(i) + ": [1, \"" + std::string(250 + i % 12, 'q') + "\", 2]\n";
    parsers.expect_same({"long entries shifted " + std::to_string(shift), "Document", text + "}"});
  }
  std::string attributes = "r {\n";
  for (size_t i = 0; i < 5000; ++i) attributes += "  a" + std::to_string(i) + ": " + "x\n";
  parsers.expect_same({"5000 attributes", "Document", attributes + "}"});
  // Values under many open rules whose result slots the replay has not made yet.
  for (size_t levels : {40, 400}) {
    std::string text = "r { x: ";
    for (size_t i = 0; i < levels; ++i) text += "[1, (";
    text += "2";
    for (size_t i = 0; i < levels; ++i) text += "), 3]";
    parsers.expect_same({"nested values " + std::to_string(levels), "Document", text + " }"});
  }
}

// A trace past the chunks the allocator gives, into mapped ones (a large
// text's trace maps from its first chunk): every entry read back in order,
// also after going back over the edges between them.
TEST(CompiledTrace, KeepsEveryEntryAcrossAllocatedAndMappedChunks) {
  for (const size_t text_size : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(text_size);
    peg::compiled::Trace trace;
    trace.start(text_size);
    const uint64_t count = uint64_t{3} << 20;  // 24 MiB of entries
    std::vector<std::pair<uint64_t, peg::compiled::Trace::Mark>> marks;
    for (uint64_t i = 1; i <= count; ++i) {
      if (i % 500000 == 0) marks.push_back({i, trace.mark()});
      trace.push_back(uint64_t{1} << 32 | i);  // compact: bit 32 set
    }
    // Back to each mark from far past it, then forward again the same way.
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
      trace.back_to(it->second);
      for (uint64_t i = it->first; i < it->first + 70000; ++i)
        trace.push_back(uint64_t{1} << 32 | i);
      trace.back_to(it->second);
    }
    for (uint64_t i = marks.front().first; i <= count; ++i) trace.push_back(uint64_t{1} << 32 | i);
    uint64_t expected = 1;
    bool in_order = true;
    trace.consume([&](uint64_t first, uint64_t) {
      in_order = in_order && first == (uint64_t{1} << 32 | expected);
      ++expected;
    });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, count + 1);
  }
}

// Each field of a compact entry on both sides of its bound, alone and with
// the others at theirs; the profile grammar reaches only the length and the
// values above the mark.
TEST(CompiledMatcher, TakesAnEntryCompactExactlyWhenEveryFieldFits) {
  namespace slot = peg::compiled::slot;
  const uint32_t rule = (1u << slot::rule_bits) - 1, choice = (1u << slot::choice_bits) - 1,
                 length = (1u << slot::length_bits) - 1, above = slot::most_above;
  EXPECT_TRUE(slot::fits(rule, choice, length, above));
  EXPECT_TRUE(slot::fits(0, 0, 0, 0));
  EXPECT_FALSE(slot::fits(rule + 1, 0, 0, 0));
  EXPECT_FALSE(slot::fits(0, choice + 1, 0, 0));
  EXPECT_FALSE(slot::fits(0, 0, length + 1, 0));
  EXPECT_FALSE(slot::fits(0, 0, 0, above + 1));
  EXPECT_FALSE(slot::fits(slot::long_rules - 1, slot::long_choices - 1, 70000, 1u << 31));
  EXPECT_FALSE(slot::fits(0, 0, UINT32_MAX, 0));
  EXPECT_FALSE(slot::fits(0, 0, 0, UINT32_MAX));
}

// A compact mark comes back from its low bits anywhere from most_above below
// the replay's stack size to as far above it as the result slots of open
// rules and the values of matches without an entry reach.
TEST(CompiledMatcher, FindsACompactMarkAnywhereInItsWindow) {
  namespace slot = peg::compiled::slot;
  const uint32_t reach = quorvin::limits::engine_frames + slot::most_leaves + 1;
  for (uint32_t size : {0u, 1u, 2047u, 2048u, 8191u, 8192u, 100000u}) {
    SCOPED_TRACE(size);
    const uint32_t lowest = size < slot::most_above ? 0 : size - slot::most_above;
    for (uint32_t mark : {lowest, lowest + 1, size, size + reach - 1, size + reach})
      EXPECT_EQ(slot::compact_mark(slot::compact(3, 1, 7, 9, mark), size), mark) << mark;
  }
}

// Generated documents with every kind of value, some of them large.
TEST(CompiledMatcher, AgreesWithTheInterpreterOnGeneratedDocuments) {
  const Parsers parsers;
  std::mt19937 random(7);
  const std::vector<std::string> values = {"1",
                                           "-2",
                                           "+3.5",
                                           ".5",
                                           "1.",
                                           "2e10",
                                           "1.5E-3",
                                           "\"s # t\"",
                                           "true",
                                           "false",
                                           "ref",
                                           "a.b",
                                           "x.Y z {}",
                                           "[1, 2,]",
                                           "{k: 1, \"q r\": [true]}",
                                           "(1 + 2) * -x / 4",
                                           "4294967296",
                                           "- ( a )",
                                           "[]",
                                           "{}",
                                           "2147483648",
                                           "-2147483648"};
  for (int doc = 0; doc < 200; ++doc) {
    std::string text = "# head\nroot r {\n";
    const int attributes = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < attributes; ++i) {
      text += "  a" + std::to_string(i) + ": " + values[random() % values.size()];
      text += random() % 3 == 0 ? " // note\n" : "\n";
      if (random() % 5 == 0) text += "  c.D d" + std::to_string(i) + " { v: 1 }\n";
    }
    text += "}\n";
    if (doc == 0) {
      // Large enough that the trace spans many chunks and backtracks across their edges.
      std::string large = "root r {\n";
      for (int i = 0; i < 20000; ++i)
        large += "  b" + std::to_string(i) + ": " + values[random() % values.size()] + "\n";
      parsers.expect_same({"generated large", "Document", large + "}\n"});
    }
    parsers.expect_same({"generated " + std::to_string(doc), "Document", text});
    parsers.expect_same(
        {"generated mutated " + std::to_string(doc), "Document", mutate(text, random)});
  }
}

}  // namespace
