// Every bound the module puts on its input and its own work, each with its reason.
// Includes nothing of ours, so the engine (src/peg) reads its bounds here too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvin::limits {

// Documents: how deep brackets (objects, dicts, lists, parenthesised
// expressions) may nest. Every walk over a tree (the checks, locate, the
// JSON writer, the Python conversion) recurses once per level, and the
// engine a few frames per level. The text is measured before it is parsed
// (src/check/nesting_limit.cpp), so no walk can exhaust the stack.
inline constexpr std::size_t document_nesting = 256;

// The evaluated JSON text: levels of brackets (src/json/json_writer.cpp).
// Following references into Value objects is the one way the text grows
// past the document's own nesting (an object adds two levels, its body and
// its children). Keeps the recursion short and the text readable by JSON
// parsers with a recursion limit; evaluated Python trees obey it too.
inline constexpr std::size_t json_text_depth = 2 * document_nesting;

// The evaluated JSON text: bytes (src/json/json_writer.cpp). A value written
// in place of a reference may hold references itself, so a short document
// can expand exponentially; an expansion's size is added up before any of
// it is written, and a text past this is refused instead of exhausting memory.
inline constexpr std::uint64_t json_text_bytes = std::uint64_t{1} << 30;

// References followed one inside another while evaluating
// (src/json/evaluation.cpp). Following references is the one way a value
// can hold itself, and the one way a walk recurses past the document's own
// nesting; a chain this long is refused before the stack is at risk.
inline constexpr std::size_t followed_references = 256;

// The engine: nested frames of one match (src/peg/matcher.cpp), one per rule
// call and per composite expression that does not match inline. At a few
// hundred bytes of stack a frame this stays far below a thread's stack, and
// far above what document_nesting levels take with the profile grammar (8
// frames a level at most).
inline constexpr std::size_t engine_frames = 4096;
// The engine: a match that never had more frames than this open at once says
// so (peg::Result::shallow). Brackets take a rule call a level at least, so
// the document then nests no deeper than document_nesting, and the text need
// not be measured (src/check/parse.cpp).
inline constexpr std::size_t engine_shallow_frames = document_nesting;

// The engine: rule calls between two calls of the interrupt hook
// (src/peg/matcher.cpp), a few hundred kilobytes of a typical document. The
// hook runs Python's signal handlers, so Ctrl-C ends a long parse well
// within half a second, while a compare per rule call is all it costs.
inline constexpr std::size_t interrupt_interval = std::size_t{1} << 18;

// The engine's grammar loader (src/peg/grammar_loader.cpp): reading and
// compiling a grammar recurse once per level of grouping and follow chains
// of rules recursively, so grammar texts that are not ours (the fuzzer's)
// cannot exhaust the stack. The profile grammar needs a handful of each.
inline constexpr std::size_t grammar_group_depth = 100;
inline constexpr std::size_t grammar_rules = 10000;

}  // namespace quorvin::limits
