// Hashing and comparing short texts (names, ids) in place, for the tables keyed by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Profile {

// Mixes a text's length and bytes into `hash`, eight bytes a step; the last
// one to eight bytes in two overlapping loads or three bytes. Unfinished:
// see text_hash.
inline std::uint64_t mix_text(std::uint64_t hash, std::string_view text) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  const char* bytes = text.data();
  std::size_t left = text.size();
  hash = (hash ^ left) * multiplier;
  for (; left > 8; bytes += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = (hash ^ word) * multiplier;
  }
  std::uint64_t word = 0;
  if (left >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, bytes, 4);
    std::memcpy(&tail, bytes + left - 4, 4);
    word = head | std::uint64_t{tail} << 32;
  } else if (left > 0) {
    const auto byte = [bytes](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(bytes[i])};
    };
    word = byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16;
  }
  return (hash ^ word) * multiplier;
}

// A text's hash for a table: mixed so that every byte reaches the low bits
// a table uses; std::hash's out-of-line call costs more than a short name does.
inline std::size_t text_hash(std::string_view text) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = mix_text(0, text);
  // A product carries a byte's change only upwards: texts that differ in
  // their last bytes (gain1, gain2, ...) would share their low bits, which
  // pick the slot. The high half is folded down and mixed again.
  hash = (hash ^ (hash >> 32)) * multiplier;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Two overlapping words of a name of one to two words.
template <typename Word>
inline bool same_words(const char* a, const char* b, std::size_t size) {
  Word a_head, a_tail, b_head, b_tail;
  std::memcpy(&a_head, a, sizeof(Word));
  std::memcpy(&b_head, b, sizeof(Word));
  std::memcpy(&a_tail, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b_tail, b + size - sizeof(Word), sizeof(Word));
  return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

// Whether two texts are equal; names and ids are short, and an out-of-line
// memcmp costs more than comparing them in place.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size >= 8 && size <= 16) return same_words<std::uint64_t>(a.data(), b.data(), size);
  if (size >= 4 && size < 8) return same_words<std::uint32_t>(a.data(), b.data(), size);
  return a == b;
}

}  // namespace Profile
