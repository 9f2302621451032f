// Finds brackets nested beyond the module's bound before the parser recurses into them.
#include "check/nesting_limit.hpp"

#include <array>
#include <initializer_list>

#include "limits.hpp"

namespace Profile {

namespace {

// The bytes the scan acts on. Most of a document is none of them, and a
// table lookup passes over those faster than the switch below would.
constexpr std::array<bool, 256> make_stops() {
  std::array<bool, 256> stops{};
  for (const unsigned char c : {'"', '/', '#', '{', '[', '(', '}', ']', ')'}) stops[c] = true;
  return stops;
}
constexpr std::array<bool, 256> stops = make_stops();

}  // namespace

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto stop = [&](std::size_t at) { return stops[static_cast<unsigned char>(text[at])]; };
    while (i + 4 <= n && !(stop(i) | stop(i + 1) | stop(i + 2) | stop(i + 3))) i += 4;
    while (i < n && !stop(i)) ++i;
    if (i == n) return std::nullopt;  // the steps of four may end exactly at the end
    switch (text[i]) {
      case '"':  // strings have no escapes: the next quote ends them
        i = text.find('"', i + 1);
        if (i == std::string_view::npos) return std::nullopt;
        break;
      case '/':
        if (i + 1 >= n || text[i + 1] != '/') break;
        [[fallthrough]];
      case '#':  // a comment runs to the line end
        while (i + 1 < n && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
        break;
      case '{':
      case '[':
      case '(':
        if (++depth > quorvin::limits::document_nesting) return i;
        break;
      case '}':
      case ']':
      case ')':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace Profile
