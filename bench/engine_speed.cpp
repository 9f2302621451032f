// Times the engine on one document: recognition only (the grammar without
// actions), then the full parse with the document's actions, in MB/s.
// Usage: quorvin_engine_speed FILE [RUNS] [recognise|build|none]
// With a mode, only that half runs, once and untimed (none: no parse at all,
// the baseline): for counting its instructions under callgrind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/parser.hpp"
#include "parser/profile_grammar.hpp"
#include "peg/peglib.hpp"

namespace {

template <typename Parse>
double median_seconds(int runs, Parse parse) {
  std::vector<double> times;
  parse();  // warm-up
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!parse()) {
      std::fprintf(stderr, "the document does not parse\n");
      std::exit(1);
    }
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS] [recognise|build|none]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  const std::string mode = argc > 3 ? argv[3] : "";

  peg::parser bare;
  bare.load_grammar(Profile::profile_grammar, {});
  const peg::Definition& recognise = bare["Document"];
  const peg::Definition& build = Profile::get_parser()["Document"];

  if (mode == "none") return 0;
  if (!mode.empty()) {
    const peg::Definition& rule = mode == "recognise" ? recognise : build;
    return rule.parse(text.data(), text.size()).ret ? 0 : 1;
  }
  const double recognition =
      median_seconds(runs, [&] { return recognise.parse(text.data(), text.size()).ret; });
  const double full =
      median_seconds(runs, [&] { return build.parse(text.data(), text.size()).ret; });
  std::printf("document: %.2f MB\n", megabytes);
  std::printf("recognition only: %.3f s, %.1f MB/s\n", recognition, megabytes / recognition);
  std::printf("with actions:     %.3f s, %.1f MB/s\n", full, megabytes / full);
}
