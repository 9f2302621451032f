// What a matcher generated from one grammar text (matcher_generator) runs on:
// the state of its run, the trace it leaves, and how the engine finds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "limits.hpp"
#include "page_mapping.hpp"
#include "peg/peglib.hpp"
#include "peg/utf8.hpp"

namespace peg::compiled {

inline constexpr size_t failed = SIZE_MAX;

// PERF NOTES: the trace of a run holds one entry per rule match of the
// derivation that succeeded, in post-order: the rule, the alternative of a
// body that is a choice (else 0), the text matched, and the value-stack mark
// (the values the stack held when the rule started; its children's values
// lie above it when the entry is replayed). A number in a list leaves eight
// entries (Value, Expr, Sum ... Unsigned), so the trace of a long list of
// small values outweighs the values themselves unless an entry is small.
// Most take one 64-bit slot: the end, the rule, the alternative, the length
// and the low bits of the mark; the rest take two slots with every field.
// The replay finds the mark from its low bits and the replay's own stack
// size S, within [S - 2047, S + 6144], which 13 low bits name. The run counts
// `values` = mark + d when it traces the entry (d values above the mark: the
// compact form takes d < 2048). S lags that count by the result slots of
// rules still open (Run::result_first), at most one per open rule, and the
// run bails before 4096 frames are open; and by the empty values of matches
// that left no entry since the last entry (Run::leaf): where they could be
// more than 2047, the entry is long.
// Positions fit 32 bits: the compiled run takes texts below 4 GiB only.
namespace slot {
using Slot = uint64_t;

// The high half of a compact slot, from bit 0: 1, rule, alternative,
// length, low bits of the mark. Of a long entry's first slot: 2, rule (14
// bits), alternative (16 bits); its second slot holds the start and the mark.
// A slot of 0 pads a chunk's end where a long entry does not fit.
inline constexpr uint32_t rule_bits = 7, choice_bits = 3, length_bits = 8, mark_bits = 13;
inline constexpr uint32_t above_bits = 11;
inline constexpr uint32_t most_above = (uint32_t{1} << above_bits) - 1;  // values above the mark
// The most empty values of matches that left no entry since the last entry
// under a compact entry (Run::pending).
inline constexpr uint32_t most_leaves = 2047;
static_assert(quorvin::limits::engine_frames + most_leaves + most_above <
              (uint32_t{1} << mark_bits));
static_assert(1 + rule_bits + choice_bits + length_bits + mark_bits == 32);
inline constexpr uint32_t long_rules = uint32_t{1} << 14, long_choices = uint32_t{1} << 16;

// PERF NOTES: each field scaled to length's bits, so that one test decides.
inline bool fits(uint32_t rule, uint32_t choice, uint32_t length, uint32_t above) {
  return (rule << (length_bits - rule_bits) | choice << (length_bits - choice_bits) | length |
          above >> (above_bits - length_bits)) >>
             length_bits ==
         0;
}
// PERF NOTES: put together in 64 bits, where the shift of the mark drops its
// high bits without a mask (the rule and the alternative are constants where
// the generated code calls it).
inline Slot compact(uint32_t rule, uint32_t choice, uint32_t start, uint32_t end, uint32_t mark) {
  const Slot fixed = static_cast<Slot>(1u | rule << 1 | choice << (1 + rule_bits)) << 32;
  return static_cast<Slot>(mark) << (64 - mark_bits) |
         static_cast<Slot>(end - start) << (33 + rule_bits + choice_bits) | fixed | end;
}
inline Slot long_first(uint32_t rule, uint32_t choice, uint32_t end) {
  return static_cast<Slot>(2u | rule << 2 | choice << 16) << 32 | end;
}
inline Slot long_second(uint32_t start, uint32_t mark) {
  return static_cast<Slot>(mark) << 32 | start;
}

inline bool is_compact(Slot first) { return (first >> 32 & 1) != 0; }
inline uint32_t end(Slot first) { return static_cast<uint32_t>(first); }
inline uint32_t compact_rule(Slot first) { return first >> 33 & ((1u << rule_bits) - 1); }
inline uint32_t compact_choice(Slot first) {
  return first >> (33 + rule_bits) & ((1u << choice_bits) - 1);
}
inline uint32_t compact_length(Slot first) {
  return first >> (33 + rule_bits + choice_bits) & ((1u << length_bits) - 1);
}
// The mark of a compact slot replayed with `size` values on the stack.
inline uint32_t compact_mark(Slot first, size_t size) {
  const uint32_t base = static_cast<uint32_t>(size) - most_above;
  const auto low = static_cast<uint32_t>(first >> (64 - mark_bits));
  return base + ((low - base) & ((1u << mark_bits) - 1));
}
inline uint32_t long_rule(Slot first) { return first >> 34 & (long_rules - 1); }
inline uint32_t long_choice(Slot first) { return static_cast<uint32_t>(first >> 48); }
inline uint32_t long_start(Slot second) { return static_cast<uint32_t>(second); }
inline uint32_t long_mark(Slot second) { return static_cast<uint32_t>(second >> 32); }
}  // namespace slot

// The trace: entries in chunks that never move, so that it grows without
// copying and its replay can free each chunk once read.
class Trace {
 public:
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace() { clear(); }

  size_t size() const { return base_ + static_cast<size_t>(next_ - begin_); }
  void push_back(slot::Slot slot) {
    if (next_ == end_) enter_chunk(begin_ != nullptr ? chunk_ + 1 : 0);
    *next_++ = slot;
  }
  // The two slots of a long entry, in one chunk.
  void push_long(slot::Slot first, slot::Slot second) {
    if (end_ - next_ == 1) *next_++ = 0;
    push_back(first);
    push_back(second);
  }
  // PERF NOTES: where the trace ends, as the matcher keeps it before an
  // attempt that may fail: cheaper to take and to go back to than a size.
  // Valid once the first chunk is there (start).
  struct Mark {
    slot::Slot* next;
    size_t chunk;
    bool operator!=(const Mark& other) const { return next != other.next || chunk != other.chunk; }
  };
  // `text_size`: the bytes the run matches. The trace of a large text takes
  // mapped chunks from the first: it outgrows the heap's budget anyway, and
  // the heap's part would stay behind as garbage or be faulted in again.
  void start(size_t text_size) {
    if (text_size >= large_text) heap_budget_ = 0;
    if (begin_ == nullptr) enter_chunk(0);
  }
  Mark mark() const { return {next_, chunk_}; }
  void back_to(const Mark& mark) {
    if (mark.chunk != chunk_) enter_chunk(mark.chunk);
    next_ = mark.next;
  }

  // Calls `visit(first, second)` on each entry in order with its slots
  // (`second` means something for a long one only), freeing each chunk once
  // read.
  template <typename Visit>
  void consume(Visit&& visit) {
    const size_t total = size();
    for (Chunk& chunk : chunks_) {
      if (chunk.base >= total) break;
      // Local bounds: the actions the replay calls could reach the chunks.
      const slot::Slot* next = chunk.entries;
      const slot::Slot* const end = next + std::min(chunk.capacity, total - chunk.base);
      for (; next != end; ++next) {
        const slot::Slot s = *next;
        if (slot::is_compact(s))
          visit(s, s);
        else if (s != 0)
          visit(s, *++next);  // a long entry never spans chunks
      }
      release(chunk);
    }
    clear();
  }

 private:
  // Chunks grow from small (a short text, an expression) to large. PERF
  // NOTES: the first chunks, up to `heap_budget` bytes in all, come from the
  // allocator, which mostly has the memory that an earlier parse left behind
  // at hand already, its pages mapped. Later chunks are pages of their own,
  // in huge pages where the system has them (page_mapping.hpp), each fault
  // eight times cheaper a byte than the heap's fresh pages, and unmapped
  // once read: the memory of a long trace goes back while the replay builds
  // the values, and nothing of it stays in the heap, where it would outlive
  // the parse.
  static constexpr size_t first_chunk = 64;
  static constexpr size_t largest_chunk = size_t{1} << 16;
  static constexpr size_t mapped_chunk = quorvin::huge_page / sizeof(slot::Slot);
  static constexpr size_t heap_budget = size_t{2} << 20;
  static constexpr size_t large_text = size_t{1} << 20;
  struct Chunk {
    slot::Slot* entries;
    size_t base;
    size_t capacity;
    bool mapped;
  };

  size_t next_capacity() const {
    if (chunks_.empty()) return first_chunk;
    if (heap_bytes_ >= heap_budget_) return mapped_chunk;
    return std::min(largest_chunk, 2 * chunks_.back().capacity);
  }
  Chunk allocate(size_t base, size_t capacity) {
    const size_t bytes = capacity * sizeof(slot::Slot);
    if (capacity == mapped_chunk) {
      if (void* block = quorvin::map_pages(bytes))
        return {static_cast<slot::Slot*>(block), base, capacity, true};
    }
    Chunk chunk{static_cast<slot::Slot*>(::operator new(bytes)), base, capacity, false};
    heap_bytes_ += bytes;
    return chunk;
  }
  static void release(Chunk& chunk) {
    if (chunk.entries == nullptr) return;
    if (chunk.mapped)
      quorvin::unmap_pages(chunk.entries, chunk.capacity * sizeof(slot::Slot));
    else
      ::operator delete(chunk.entries);
    chunk.entries = nullptr;
  }

  __attribute__((noinline)) void enter_chunk(size_t c) {
    if (c == chunks_.size()) {
      const size_t capacity = next_capacity();
      const size_t base = c == 0 ? 0 : chunks_.back().base + chunks_.back().capacity;
      // Room first, so that a chunk is never allocated and then lost.
      if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 4);
      chunks_.push_back(allocate(base, capacity));
    }
    chunk_ = c;
    begin_ = next_ = chunks_[c].entries;
    end_ = begin_ + chunks_[c].capacity;
    base_ = chunks_[c].base;
  }

  void clear() {
    for (Chunk& chunk : chunks_) release(chunk);
    chunks_.clear();
    begin_ = next_ = end_ = nullptr;
    base_ = chunk_ = heap_bytes_ = 0;
  }

  std::vector<Chunk> chunks_;
  slot::Slot* begin_ = nullptr;  // the chunk being written
  slot::Slot* next_ = nullptr;
  slot::Slot* end_ = nullptr;
  size_t base_ = 0;        // entries before that chunk
  size_t chunk_ = 0;       // its index
  size_t heap_bytes_ = 0;  // of the chunks from the allocator
  size_t heap_budget_ = heap_budget;
};

// Thrown when the compiled run cannot vouch for the interpreter's outcome
// (the interpreter could reach its nesting bound): the interpreter decides.
struct Bail {};

// The state of one compiled run. The generated code calls these members;
// everything else in it is plain matching.
class Run {
 public:
  Run(const char* s, size_t n, const char* value_free, const char* result_first,
      const Interrupt& interrupt, size_t rules, const uint32_t* flags)
      : s(reinterpret_cast<const unsigned char*>(s)),
        n(n),
        value_free(value_free),
        result_first(result_first),
        interrupt_(interrupt),
        next_interrupt_(interrupt ? interrupt_interval : failed),
        filler_(static_cast<uint32_t>(rules)),
        flags_(flags),
        has_failures_(rules, 0) {
    last.resize(rules);
    trace.start(n);
  }

  const unsigned char* s;
  size_t n;
  const char* value_free;  // by rule: no action runs in any match of it
  // By rule: an action makes its value. PERF NOTES: its slot on the value
  // stack comes before its children's values, so that the action makes the
  // value in place (no move); the replay adds such slots empty when it
  // reaches the rule's first child.
  const char* result_first;
  // The flags given, by rule, from bit 0:
  // `keeps_lone`: for a rule not value-free, a bit per alternative (bit 7:
  // those from 7 on): a match by it whose children made exactly one value
  // has that value as its own, untouched (no action, or one passing that
  // lone value on). PERF NOTES: replaying such an entry changes nothing, so
  // push leaves it out: a third of a document's entries.
  // `fills`, from bit 8: a bit per alternative as in keeps_lone: the replay of
  // its entry needs every value its children made on the stack, and cannot
  // tell how many there are (see pending). `told`, from bit 16: for a rule
  // whose body is not a choice and that fills, 0 or the first of most_told rules numbered
  // after the filler that stand for it in an entry whose replay makes 1, 2
  // ... values from the mark on: one entry instead of a filler and one
  // (an object's head: its class name and name are leaves).
  Trace trace;
  uint32_t values = 0;  // the values the interpreter's stack would hold
  // PERF NOTES: a match of a value-free rule leaves no entry (leaf), only
  // its empty value counted in `values`: the replay makes the empty slots
  // below a mark as it reaches the mark, so that only empty values above a
  // rule's last child entry can be missing when its entry comes. Where its
  // replay needs them, a filler entry first makes the stack `values` high
  // (empty slots all: the replay's stack holds nothing past its top); an
  // action's alternative whose values are as many in every match needs
  // none (the replay knows their number). `pending` counts the leaves since
  // the last entry, or more (after a restore): where none, none are missing.
  uint32_t pending = 0;
  // By closed rule: its last scan. Matching depends on the position only.
  struct Last {
    size_t pos = failed;
    size_t end = failed;
  };
  std::vector<Last> last;

  // A call of a rule that is not closed, taking at most `frames` of the
  // interpreter's frames besides those of the rules it calls. The count along
  // the current chain of calls bounds the interpreter's depth on the same
  // chain from above. `reach` is the most frames that the closed rules it
  // calls and the rules matched inline in its function take beyond its own
  // (Generator::find_closed_rules): checked here once, so that those calls
  // check nothing.
  void enter(size_t frames, size_t reach) {
    tick();
    frames_ += frames;
    if (frames_ + reach > limit_) deepen(frames_ + reach);
  }
  void leave(size_t frames) { frames_ -= frames; }
  // The same for a rule matched inline in its caller's function: counted and
  // its frames added, which the enclosing rule out of line checked already;
  // the interrupt hook is served by the next call out of line.
  void enter_inline(size_t frames) {
    ++calls_;
    frames_ += frames;
  }

  // A call of a closed rule: counted for the failure memo and for the
  // interrupt hook, which the next call of a rule that is not closed serves.
  void count_call() { ++calls_; }
  // A round of a loop whose rounds call closed rules only: counted as a call
  // and served, so that the hook is served in a long loop too.
  void poll() { tick(); }

  // That `frames` more frames stay within the bound: a `(!X .)*` run taken in
  // one loop where the interpreter may match it node by node, a rule's
  // elements scanned before its call is counted, a rule matched from the top.
  void check_frames(size_t frames) {
    if (frames_ + frames > limit_) deepen(frames_ + frames);
  }
  // No more than limits::engine_shallow_frames frames were ever open (or
  // could have been, by the checks above).
  bool shallow() const { return limit_ == quorvin::limits::engine_shallow_frames; }

  // Back to a mark taken before an attempt that failed. The leaves since
  // the last entry kept are not known: counted as too many for a compact
  // entry.
  void restore(const Trace::Mark& trace_mark, uint32_t value_mark) {
    trace.back_to(trace_mark);
    values = value_mark;
    pending = slot::most_leaves + 1;
  }

  static constexpr uint32_t most_told = 7;

  // A successful match of a value-free rule: an empty value, no entry.
  void leaf() {
    ++values;
    ++pending;
  }

  // A successful match of a rule.
  __attribute__((always_inline)) void push(uint32_t rule, uint32_t choice, size_t start, size_t end,
                                           uint32_t mark) {
    const uint32_t bit = choice < 8 ? choice : 7;
    const uint32_t flags = flags_[rule];
    if ((flags >> bit & 1) != 0 && values - mark == 1) return;
    if (pending != 0) {
      const bool fill = (flags >> (8 + bit) & 1) != 0;
      if (fill || pending > slot::most_leaves)
        return push_after_leaves(rule, choice, start, end, mark, fill);
      pending = 0;
    }
    put(rule, choice, start, end, mark);
  }
  // A successful match of an ignored rule that traced something: the
  // replay drops the values from the mark on.
  void push_ignored(uint32_t rule, size_t start, size_t end, uint32_t mark) {
    if (pending > slot::most_leaves) return push_after_leaves(rule, 0, start, end, mark, false);
    pending = 0;
    put(rule, 0, start, end, mark);
  }

  // PERF NOTES: the failure memo of the compiled run. Failed attempts of a
  // recursive rule that took at least `costly` rule calls are stored by
  // position, so that inputs that fail deep inside overlapping alternatives
  // stay linear. A stored failure stands for a repeat no deeper than the
  // attempt (its frames counted as this call's): the attempt stayed within
  // the bound, so a repeat would; a deeper call tries again and counts.
  static constexpr size_t costly = 16;
  bool failed_before(uint32_t r, size_t pos) const {
    // Mostly none is stored: the size is at hand, the rule's mark one load away.
    if (failures_.empty() || !has_failures_[r]) return false;
    const auto found = failures_.find(key(r, pos));
    return found != failures_.end() && frames_ <= found->second;
  }
  size_t start_attempt() const { return calls_; }
  void end_attempt(uint32_t r, size_t pos, size_t start_calls, bool ok) {
    if (ok || calls_ - start_calls < costly) return;
    failures_[key(r, pos)] = frames_;
    has_failures_[r] = 1;
  }

  size_t calls() const { return calls_; }

 private:
  // An entry where no leaf came since the last one.
  __attribute__((always_inline)) void put(uint32_t rule, uint32_t choice, size_t start, size_t end,
                                          uint32_t mark) {
    const auto from = static_cast<uint32_t>(start);
    const auto to = static_cast<uint32_t>(end);
    if (slot::fits(rule, choice, to - from, values - mark))
      trace.push_back(slot::compact(rule, choice, from, to, mark));
    else
      push_long(rule, choice, from, to, mark);
  }
  __attribute__((noinline)) void push_long(uint32_t rule, uint32_t choice, uint32_t start,
                                           uint32_t end, uint32_t mark) {
    trace.push_long(slot::long_first(rule, choice, end), slot::long_second(start, mark));
  }
  // An entry after leaves that needs more than put: first a filler where
  // `fill` (an entry of the filler rule, numbered after the grammar's rules,
  // with `values` as its mark, whose replay makes the stack that high), and
  // its mark in full where the leaves could be too many for a compact one.
  // PERF NOTES: out of line, so that the common push keeps few registers.
  __attribute__((noinline)) void push_after_leaves(uint32_t rule, uint32_t choice, size_t start,
                                                   size_t end, uint32_t mark, bool fill) {
    const uint32_t told = flags_[rule] >> 16;
    if (fill && told != 0 && values - mark - 1 < most_told && pending <= slot::most_leaves) {
      pending = 0;
      return put(told + (values - mark - 1), 0, start, end, mark);
    }
    push_rare(rule, choice, start, end, mark, fill);
  }
  __attribute__((noinline)) void push_rare(uint32_t rule, uint32_t choice, size_t start, size_t end,
                                           uint32_t mark, bool fill) {
    const bool exact = pending > slot::most_leaves;
    const uint32_t told = flags_[rule] >> 16;
    if (fill && told != 0 && values - mark - 1 < most_told) {
      rule = told + (values - mark - 1);
      fill = false;
    }
    if (fill) {
      if (exact)
        push_long(filler_, 0, 0, 0, values);
      else
        put(filler_, 0, 0, 0, values);
    }
    if (exact && !fill)
      push_long(rule, choice, static_cast<uint32_t>(start), static_cast<uint32_t>(end), mark);
    else
      put(rule, choice, start, end, mark);
    pending = 0;
  }

  // PERF NOTES: the checks compare with one bound, the low one first; the
  // run passing it is told once, here, and goes on against the real one.
  __attribute__((noinline, cold)) void deepen(size_t frames) {
    if (frames > quorvin::limits::engine_frames) throw Bail{};
    limit_ = quorvin::limits::engine_frames;
  }

  void tick() {
    if (++calls_ >= next_interrupt_) {
      next_interrupt_ += interrupt_interval;
      interrupt_();  // may throw: the run is abandoned
    }
  }

  uint64_t key(uint32_t r, size_t pos) const {
    return static_cast<uint64_t>(pos) * has_failures_.size() + r;
  }

  const Interrupt& interrupt_;
  size_t next_interrupt_;
  size_t calls_ = 0;
  size_t frames_ = 0;
  size_t limit_ = quorvin::limits::engine_shallow_frames;  // see deepen
  uint32_t filler_;
  // By rule: keeps_lone, fills << 8, told << 16.
  const uint32_t* flags_;
  std::vector<char> has_failures_;
  std::unordered_map<uint64_t, size_t> failures_;
};

inline size_t any_char(const Run& r, size_t p) {
  const size_t length = p < r.n ? detail::utf8_length(r.s[p]) : 0;
  return length != 0 && r.n - p >= length ? p + length : failed;
}

// Past the blanks at p, eight at a time; the rest byte by byte.
inline size_t blank_run(const Run& r, size_t p) {
  constexpr uint64_t blanks = 0x2020202020202020u;
  uint64_t word;
  while (r.n - p >= 8 && (std::memcpy(&word, r.s + p, 8), word == blanks)) p += 8;
  return p;
}

// Past the blanks at p, eight at a time, the last word's found by its first
// byte that is not one: an indentation in one or two words.
__attribute__((always_inline)) inline size_t blank_span(const Run& r, size_t p) {
  constexpr uint64_t blanks = 0x2020202020202020u;
  uint64_t word;
  while (r.n - p >= 8) {
    std::memcpy(&word, r.s + p, 8);
    const uint64_t other = word ^ blanks;
    if (other != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return p + (__builtin_ctzll(other) >> 3);
#else
      return p + (__builtin_clzll(other) >> 3);
#endif
    }
    p += 8;
  }
  while (p < r.n && r.s[p] == ' ') ++p;
  return p;
}

// Past the bytes at p that `table` holds. PERF NOTES: four bytes a round
// with one bound test (names, digits, the blanks after blank_run).
__attribute__((always_inline)) inline size_t class_run(const Run& r, const unsigned char* table,
                                                       size_t p) {
  const unsigned char* const s = r.s;
  while (r.n - p >= 4) {
    if (!table[s[p]]) return p;
    if (!table[s[p + 1]]) return p + 1;
    if (!table[s[p + 2]]) return p + 2;
    if (!table[s[p + 3]]) return p + 3;
    p += 4;
  }
  while (p < r.n && table[s[p]]) ++p;
  return p;
}

// Whether the first byte at or after p outside `run` is one of `exits`
// (Generator::find_leads), or there is none short of the end.
__attribute__((always_inline)) inline bool lead_holds(const Run& r, const unsigned char* run,
                                                      const unsigned char* exits, size_t p) {
  p = class_run(r, run, p);
  return p >= r.n || exits[r.s[p]];
}

// A run of `(!X .)*` whose X matches exactly at the bytes in `stops`;
// `plain` holds the ASCII bytes that are not stops, taken by class_run.
inline size_t until_run(const Run& r, const unsigned char* stops, const unsigned char* plain,
                        size_t p) {
  while ((p = class_run(r, plain, p)) < r.n && !stops[r.s[p]]) {
    const size_t length = detail::utf8_length(r.s[p]);
    if (length == 0 || r.n - p < length) break;
    p += length;
  }
  return p;
}

}  // namespace peg::compiled

namespace peg {

// A matcher generated from a grammar text; it serves a parser whose grammar
// was loaded from exactly that text (parser::attach).
struct CompiledMatcher {
  std::string_view grammar_text;
  size_t rules;
  // The end of a match of `rule` from `pos`, or compiled::failed.
  size_t (*match)(compiled::Run& run, uint32_t rule, size_t pos);
};

}  // namespace peg
