// Finds brackets nested beyond the module's bound before the parser recurses into them.
#include "check/nesting_limit.hpp"

#include "limits.hpp"

namespace Profile {

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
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
