// Finds brackets nested beyond the module's bound before the parser recurses into them.
#include "check/nesting_limit.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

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

bool is_stop(char c) { return stops[static_cast<unsigned char>(c)]; }

// The first stop at or after `i`, or the text's size. Sixteen bytes are
// tested at once where SSE2 is at hand: with bit 5 set in every byte, '['
// and ']' become '{' and '}', so seven compares find every stop. A few
// control bytes become stops that way too; the table turns them down.
std::size_t next_stop(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
#if defined(__SSE2__) && defined(__GNUC__)
  const __m128i fold = _mm_set1_epi8(0x20);
  const auto equal = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), fold);
    const __m128i quote_or_hash = _mm_or_si128(equal(bytes, '"'), equal(bytes, '#'));
    const __m128i parentheses = _mm_or_si128(equal(bytes, '('), equal(bytes, ')'));
    const __m128i braces = _mm_or_si128(equal(bytes, '{'), equal(bytes, '}'));
    const __m128i any = _mm_or_si128(_mm_or_si128(quote_or_hash, parentheses),
                                     _mm_or_si128(braces, equal(bytes, '/')));
    for (auto found = static_cast<unsigned>(_mm_movemask_epi8(any)); found != 0;
         found &= found - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(found));
      if (is_stop(text[at])) return at;
    }
  }
#endif
  while (i < n && !is_stop(text[i])) ++i;
  return i;
}

}  // namespace

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  std::size_t depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    i = next_stop(text, i);
    if (i == n) return std::nullopt;
    switch (text[i]) {
      case '"':  // strings have no escapes: the next quote ends them
        i = text.find('"', i + 1);
        if (i == std::string_view::npos) return std::nullopt;
        break;
      case '/':
        if (i + 1 >= n || text[i + 1] != '/') break;
        [[fallthrough]];
      case '#': {  // a comment runs to the line end, found by memchr
        const char* rest = text.data() + i + 1;
        const auto* line_feed = static_cast<const char*>(std::memchr(rest, '\n', n - i - 1));
        const std::size_t length =
            line_feed != nullptr ? static_cast<std::size_t>(line_feed - rest) : n - i - 1;
        // A lone carriage return ends a line too; rarer, so looked for only before the '\n'.
        const auto* carriage_return = static_cast<const char*>(std::memchr(rest, '\r', length));
        i += carriage_return != nullptr ? static_cast<std::size_t>(carriage_return - rest) : length;
        break;
      }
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
