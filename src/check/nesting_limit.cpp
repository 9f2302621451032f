// Finds brackets nested beyond the module's bound before the parser recurses into them.
#include "check/nesting_limit.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

#include "limits.hpp"

namespace Profile {

namespace {

constexpr std::size_t block = 64;

// Where in a block of up to 64 bytes the stops are (bit k for byte k), and
// where the quotes are, which alone end a string. Each block is read once,
// however many stops it holds.
struct BlockMasks {
  std::uint64_t stops = 0;
  std::uint64_t quotes = 0;
};

BlockMasks block_masks(const char* data, std::size_t left) {
  BlockMasks masks;
  char padded[block];
  if (left < block) {
    std::memset(padded, 0, block);  // zero bytes are no stops
    std::memcpy(padded, data, left);
    data = padded;
  }
#if defined(__SSE2__) && defined(__GNUC__)
  // Pairs of stops one bit apart share a compare once that bit is set:
  // '"' and '#' (0x22, 0x23) and the parentheses (0x28, 0x29) with bit 0,
  // '[' '{' and ']' '}' (0x5B, 0x7B and 0x5D, 0x7D) with bit 5. No other
  // byte becomes one of these.
  const __m128i bit0 = _mm_set1_epi8(0x01);
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const auto equal = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (std::size_t k = 0; k < block / 16; ++k) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + k);
    const __m128i low = _mm_or_si128(raw, bit0);
    const __m128i folded = _mm_or_si128(raw, bit5);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(equal(low, '#'), equal(low, ')')), equal(raw, '/')),
                     _mm_or_si128(equal(folded, '{'), equal(folded, '}')));
    const unsigned shift = static_cast<unsigned>(16 * k);
    masks.stops |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(any))} << shift;
    masks.quotes |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(equal(raw, '"')))}
                    << shift;
  }
#else
  constexpr auto stops = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', '/', '#', '{', '[', '(', '}', ']', ')'}) table[c] = true;
    return table;
  }();
  for (std::size_t k = 0; k < block; ++k) {
    masks.stops |= std::uint64_t{stops[static_cast<unsigned char>(data[k])]} << k;
    masks.quotes |= std::uint64_t{data[k] == '"'} << k;
  }
#endif
  return masks;
}

// The end of a comment starting before `from`: its line end, or null when it
// runs to the end of the text.
const char* comment_end(const char* from, const char* end) {
  const auto length = static_cast<std::size_t>(end - from);
  const auto* line_feed = static_cast<const char*>(std::memchr(from, '\n', length));
  const char* line_end = line_feed != nullptr ? line_feed : end;
  // A lone carriage return ends a line too; rarer, so looked for only before the '\n'.
  const auto* carriage_return =
      static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(line_end - from)));
  if (carriage_return != nullptr) return carriage_return;
  return line_feed;
}

}  // namespace

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t depth = 0;
  bool in_string = false;  // strings have no escapes: the next quote ends them
  for (std::size_t base = 0; base < n;) {
    const BlockMasks masks = block_masks(data + base, n - base);
    std::size_t next = base + block;
    // The stops of this block not yet acted on.
    std::uint64_t left = masks.stops;
    for (;;) {
      const std::uint64_t found = left & (in_string ? masks.quotes : masks.stops);
      if (found == 0) break;
      const auto bit = static_cast<unsigned>(__builtin_ctzll(found));
      left &= ~((std::uint64_t{2} << bit) - 1);  // a bit of 63 clears them all
      const std::size_t at = base + bit;
      switch (data[at]) {
        case '"':
          in_string = !in_string;
          break;
        case '/':
          if (at + 1 >= n || data[at + 1] != '/') break;
          [[fallthrough]];
        case '#': {
          const char* line_end = comment_end(data + at + 1, data + n);
          if (line_end == nullptr) return std::nullopt;
          // The scan goes on after the line end, in a block of its own.
          next = static_cast<std::size_t>(line_end - data) + 1;
          left = 0;
          break;
        }
        case '{':
        case '[':
        case '(':
          if (++depth > quorvin::limits::document_nesting) return at;
          break;
        case '}':
        case ']':
        case ')':
          if (depth > 0) --depth;
          break;
      }
    }
    base = next;
  }
  return std::nullopt;
}

}  // namespace Profile
