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
#include "peg/peglib.hpp"
#include "peg/utf8.hpp"

namespace peg::compiled {

inline constexpr size_t failed = SIZE_MAX;

// One rule match of the derivation that succeeded, in post-order: the value
// stack held `mark` values when the rule started, and its children's values
// lie above that mark when its entry is replayed. Positions fit 32 bits: the
// compiled run takes texts below 4 GiB only.
struct TraceEntry {
  uint16_t rule;
  uint16_t choice;  // the alternative of a body that is a choice, else 0
  uint32_t start;
  uint32_t end;
  uint32_t mark;
};

// The trace: entries in chunks that never move, so that it grows without
// copying and its replay can free each chunk once read.
class Trace {
 public:
  size_t size() const { return base_ + static_cast<size_t>(next_ - begin_); }
  void push_back(const TraceEntry& entry) {
    if (next_ == end_) enter_chunk(begin_ != nullptr ? chunk_ + 1 : 0);
    *next_++ = entry;
  }
  // Back to an earlier size.
  void resize(size_t size) {
    while (size < base_) enter_chunk(chunk_ - 1);
    next_ = begin_ + (size - base_);
  }

  // Calls `visit` on each entry in order, freeing each chunk once visited.
  template <typename Visit>
  void consume(Visit&& visit) {
    const size_t total = size();
    for (Chunk& chunk : chunks_) {
      if (chunk.base >= total) break;
      const size_t count = std::min(chunk.capacity, total - chunk.base);
      for (size_t i = 0; i < count; ++i) visit(chunk.entries[i]);
      chunk.entries.reset();
    }
    chunks_.clear();
    begin_ = next_ = end_ = nullptr;
    base_ = chunk_ = 0;
  }

 private:
  // Chunks grow from small (a short text, an expression) to large.
  static constexpr size_t first_chunk = 64;
  static constexpr size_t largest_chunk = size_t{1} << 14;
  struct Chunk {
    std::unique_ptr<TraceEntry[]> entries;
    size_t base;
    size_t capacity;
  };

  void enter_chunk(size_t c) {
    if (c == chunks_.size()) {
      const size_t capacity =
          c == 0 ? first_chunk : std::min(largest_chunk, 2 * chunks_.back().capacity);
      const size_t base = c == 0 ? 0 : chunks_.back().base + chunks_.back().capacity;
      chunks_.push_back({std::unique_ptr<TraceEntry[]>(new TraceEntry[capacity]), base, capacity});
    }
    chunk_ = c;
    begin_ = next_ = chunks_[c].entries.get();
    end_ = begin_ + chunks_[c].capacity;
    base_ = chunks_[c].base;
  }

  std::vector<Chunk> chunks_;
  TraceEntry* begin_ = nullptr;  // the chunk being written
  TraceEntry* next_ = nullptr;
  TraceEntry* end_ = nullptr;
  size_t base_ = 0;   // entries before that chunk
  size_t chunk_ = 0;  // its index
};

// Thrown when the compiled run cannot vouch for the interpreter's outcome
// (the interpreter could reach its nesting bound): the interpreter decides.
struct Bail {};

// The state of one compiled run. The generated code calls these members;
// everything else in it is plain matching.
class Run {
 public:
  Run(const char* s, size_t n, const char* value_free, const char* result_first,
      const Interrupt& interrupt, size_t rules)
      : s(reinterpret_cast<const unsigned char*>(s)),
        n(n),
        value_free(value_free),
        result_first(result_first),
        interrupt_(interrupt),
        next_interrupt_(interrupt ? interrupt_interval : failed),
        has_failures_(rules, 0) {
    last.resize(rules);
  }

  const unsigned char* s;
  size_t n;
  const char* value_free;  // by rule: no action runs in any match of it
  // By rule: an action makes its value. PERF NOTES: its slot on the value
  // stack comes before its children's values, so that the action makes the
  // value in place (no move); the replay adds such slots empty when it
  // reaches the rule's first child.
  const char* result_first;
  Trace trace;
  uint32_t values = 0;  // the values the interpreter's stack would hold
  // By closed rule: its last scan. Matching depends on the position only.
  struct Last {
    size_t pos = failed;
    size_t end = failed;
  };
  std::vector<Last> last;

  // A rule call taking at most `frames` of the interpreter's frames besides
  // those of the rules it calls. The count along the current chain of calls
  // bounds the interpreter's depth on the same chain from above.
  void enter(size_t frames) {
    tick();
    frames_ += frames;
    if (frames_ > quorvin::limits::engine_frames) throw Bail{};
  }
  void leave(size_t frames) { frames_ -= frames; }

  // A call of a closed rule, whose match takes at most `bound` frames.
  void enter_closed(size_t bound) {
    tick();
    if (frames_ + bound > quorvin::limits::engine_frames) throw Bail{};
  }

  // A `(!X .)*` run taken in one loop where the interpreter may match it
  // node by node, `frames` deep.
  void check_frames(size_t frames) const {
    if (frames_ + frames > quorvin::limits::engine_frames) throw Bail{};
  }

  void restore(size_t trace_mark, uint32_t value_mark) {
    trace.resize(trace_mark);
    values = value_mark;
  }

  // A successful match of a rule.
  void push(uint32_t rule, uint32_t choice, size_t start, size_t end, uint32_t mark) {
    trace.push_back({static_cast<uint16_t>(rule), static_cast<uint16_t>(choice),
                     static_cast<uint32_t>(start), static_cast<uint32_t>(end), mark});
  }

  // PERF NOTES: the failure memo of the compiled run. Failed attempts of a
  // recursive rule that took at least `costly` rule calls are stored by
  // position, so that inputs that fail deep inside overlapping alternatives
  // stay linear. A stored failure stands for a repeat no deeper than the
  // attempt (its frames counted as this call's): the attempt stayed within
  // the bound, so a repeat would; a deeper call tries again and counts.
  static constexpr size_t costly = 16;
  bool failed_before(uint32_t r, size_t pos) const {
    if (!has_failures_[r]) return false;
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
  void tick() {
    if (++calls_ == next_interrupt_) {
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

// A run of `(!X .)*` whose X matches exactly at the bytes in `stops`.
inline size_t until_run(const Run& r, const unsigned char* stops, size_t p) {
  while (p < r.n && !stops[r.s[p]]) {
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
