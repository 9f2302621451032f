// The build step that writes the profile grammar's matcher: loads the grammar
// text and writes the generated C++ source to the file named by argv[1]. The
// source names itself argv[2] (#line): a name relative to the build folder,
// the same in every build folder, so that a profile-guided build finds the
// counts its instrumented twin, built elsewhere, left for the source's
// functions (the compiler keys those of internal functions on the source's
// name).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "parser/profile_grammar.hpp"
#include "peg/grammar.hpp"
#include "peg/matcher_generator.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: generate_profile_matcher OUTPUT.cpp SOURCE-NAME\n";
    return 2;
  }
  const peg::Log log = [](size_t line, size_t column, const std::string& message,
                          const std::string&) {
    std::cerr << "profile grammar " << line << ":" << column << ": " << message << "\n";
  };
  const auto grammar = peg::load_grammar_text(Profile::profile_grammar, log);
  if (!grammar) return 1;
  const std::string source = peg::generate_matcher(
      *grammar, Profile::profile_grammar, "parser/profile_matcher.hpp", "Profile::profile_matcher");
  std::ofstream out(argv[1], std::ios::binary);
  out << "#line 2 \"" << argv[2] << "\"\n" << source;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
