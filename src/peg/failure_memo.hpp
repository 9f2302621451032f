// The matcher's failure memo: costly failed attempts of a rule at a position,
// stored once and replayed, so that a repeat costs nothing and records the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "peg/grammar.hpp"

namespace peg::detail {

// HOW IT WORKS. A parse runs at most twice. The first run builds values and
// records nothing; only when it fails and a logger wants the reason does a
// second, recording run match the same text again, building no values and
// recording each failure (the furthest position wins, and what was expected
// there). Both runs use this memo.
//
// What it buys: PEG matching of a rule at a position depends on the position
// only, so a failed attempt tried again fails again. Without the memo, inputs
// that fail deep inside alternatives that overlap (an object value `a b {...}`
// is retried as the reference `a` and then as the child `b {...}`) take time
// exponential in their nesting. With it, each costly attempt (at least
// `costly_attempt` rule calls) runs once per position; cheap ones run again,
// as storing them would cost more than repeating them.
//
// Why the records stay identical: in the recording run a repeat would also
// repeat its records. What an attempt does to the failure state is fully given
// by the records it adds at the furthest failure (the frontier) and by the
// choice state `keep` it leaves behind. The furthest failure only moves
// forward within a run, so records an attempt made below it can never count
// again; the frontier records made since the attempt started (all of them if
// the frontier moved meanwhile), reduced to what they do (`condensed`), are
// stored and replayed at the attempt's error position, and `keep` is set to
// what the attempt left. A replay is refused, and the attempt runs again,
// when its records could differ: called deeper than when stored (the nesting
// bound could decide), inside another token rule (records name the outermost
// token rule), or with another inherited `keep` when the rule records before
// it starts a choice of its own (Rule::reads_inherited_keep).
//
// What would break it: anything that makes a match depend on more than the
// position (actions or user data that decide matching, captures and back
// references, a predicate with side effects), a new piece of failure state
// that an attempt reads or leaves and that is neither stored nor checked here,
// or a change to how `record` orders or restarts the expected list without
// the same change to `condensed`. The conformance data (every recorded
// message and position) and the backtracking tests guard it.
class FailureMemo {
 public:
  // A record that changed, or may change, what is expected at the furthest
  // failure: exactly what a repeat of the same attempt would record again.
  struct FrontierRecord {
    ErrorInfo::Expected item;
    bool restart;
  };

  // A costly failed attempt of a rule at a position.
  struct Attempt {
    size_t depth = 0;  // tried at this depth; deeper, a repeat might reach the bound
    bool keep_before = false;
    bool keep_after = false;
    uint32_t token_rule = no_index;
    size_t error_pos = 0;
    std::vector<FrontierRecord> records;
  };

  // The state when an attempt starts, to tell what it did when it fails.
  struct Start {
    size_t calls;
    size_t depth;
    bool keep;
    uint32_t token_rule;
    size_t frontier_epoch;
    size_t frontier_size;
  };

  static constexpr size_t costly_attempt = 16;  // rule calls

  explicit FailureMemo(size_t rules) : rules_(rules), has_attempts_(rules) {}

  // The frontier: the records at the furthest failure, kept by the recording
  // run only. `moved` when the furthest failure moves on.
  void frontier_moved() {
    frontier_.clear();
    ++frontier_epoch_;
  }
  void frontier_add(const ErrorInfo::Expected& item, bool restart) {
    frontier_.push_back({item, restart});
  }

  // The start of an attempt of a rule (its rule calls, depth and, in the
  // recording run, the failure state it inherits).
  template <bool Recording>
  Start start(size_t calls, size_t depth, bool keep, uint32_t token_rule) const {
    if constexpr (Recording) {
      return {calls, depth, keep, token_rule, frontier_epoch_, frontier_.size()};
    } else {
      return {calls, depth, false, no_index, 0, 0};
    }
  }

  // The stored failure of rule r at pos, if a call at `depth` repeats it.
  const Attempt* find(uint32_t r, size_t pos, size_t depth) const {
    if (!has_attempts_[r]) return nullptr;
    const auto found = attempts_.find(key(r, pos));
    if (found == attempts_.end() || depth > found->second.depth) return nullptr;
    return &found->second;
  }

  // Whether replaying `attempt` leaves the failure state as a repeat would,
  // for a rule called inside `token_rule` with the choice state `keep`.
  static bool replays(const Attempt& attempt, const Rule& rule, uint32_t token_rule, bool keep) {
    return token_rule == attempt.token_rule &&
           (!rule.reads_inherited_keep || keep == attempt.keep_before);
  }

  // Rule r failed at pos after starting at `start`; `keep` and `error_pos`
  // are the failure state it left (recording run only).
  template <bool Recording>
  void failed(uint32_t r, size_t pos, const Start& start, size_t calls, bool keep,
              size_t error_pos) {
    if (calls - start.calls >= costly_attempt) store<Recording>(r, pos, start, keep, error_pos);
  }

 private:
  uint64_t key(uint32_t r, size_t pos) const { return static_cast<uint64_t>(pos) * rules_ + r; }

  template <bool Recording>
  __attribute__((noinline)) void store(uint32_t r, size_t pos, const Start& start, bool keep,
                                       size_t error_pos) {
    Attempt attempt;
    attempt.depth = start.depth;
    if constexpr (Recording) {
      attempt.keep_before = start.keep;
      attempt.keep_after = keep;
      attempt.token_rule = start.token_rule;
      attempt.error_pos = error_pos;
      attempt.records =
          condensed(frontier_epoch_ == start.frontier_epoch ? start.frontier_size : 0);
    }
    attempts_.insert_or_assign(key(r, pos), std::move(attempt));
    has_attempts_[r] = true;
  }

  // The frontier records from `first` on, reduced to what they do: records
  // before the last restart are undone by it, and a repeated item is not
  // added twice. Stored attempts stay small, however often they nest.
  std::vector<FrontierRecord> condensed(size_t first) const;

  size_t rules_;
  std::unordered_map<uint64_t, Attempt> attempts_;
  std::vector<char> has_attempts_;        // by rule, to skip the lookup
  std::vector<FrontierRecord> frontier_;  // the records at the furthest failure
  size_t frontier_epoch_ = 0;             // how often the furthest failure moved
};

// Whether two expected items are the same literal or rule.
inline bool same_item(const ErrorInfo::Expected& a, const ErrorInfo::Expected& b) {
  return a.literal ? (b.literal && *a.literal == *b.literal) : a.rule == b.rule;
}

// Sets Rule::reads_inherited_keep of every rule: whether a failure can be
// recorded before the rule starts a choice of its own. Needs the complete
// node table of a grammar checked to have no left recursion.
void compute_reads_inherited_keep(Grammar& grammar);

}  // namespace peg::detail
