// The length of a UTF-8 character judged by its first byte alone, as `.` reads it.
#pragma once

#include <cstddef>

namespace peg::detail {

// 1 to 4, or 0 for a byte that cannot start a character.
inline size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace peg::detail
