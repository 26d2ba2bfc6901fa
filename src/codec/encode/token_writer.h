// How every encoder puts its tokens into the stream: a match token as one
// word store, literals in runs of at most 7 behind their header byte. The
// greedy walk (token_walk.h) and the fast encoder (fast_encoder.cpp) both
// write through these, so a token has one encoding in the codec.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_io.h"
#include "stream_format.h"

namespace korvandel {

// Writes a match token of `size_code` at output[out] and returns the stream
// position after it. A whole word is stored, of which the token keeps its
// width: the 1 to 3 bytes beyond it must be writable, and the stream that
// follows overwrites them.
inline uint32_t put_match_token(uint8_t* output, uint32_t out, uint32_t distance,
                                uint32_t match_length, uint32_t size_code) {
  store_le32(output + out, match_token_value(distance, match_length, size_code));
  return out + token_width_for_size_code(size_code);
}

// Writes `runs` full runs of 7 literals from `literals` at output[out] and
// returns the stream position after them: exactly their bytes, with vector
// stores where the processor has them (the bytes are the same either way).
// Reads up to 2 bytes past the runs' literals.
uint32_t put_full_literal_runs(uint8_t* output, uint32_t out, const uint8_t* literals,
                               uint32_t runs);

// The ways put_full_literal_runs can write its runs. The processor decides
// which one a process uses (the widest it has), and every form writes the
// same bytes; a build or a processor without the wider ones still needs the
// narrower ones right, so they can be chosen by hand too.
enum class LiteralRunForm : uint8_t {
  WORDS,        // one 8-byte store per run, on any processor
  AVX2,         // four runs per 32-byte shuffle
  AVX512_VBMI,  // eight runs per 64-byte permutation
};

// Whether this build and this processor can run `form`.
bool literal_run_form_available(LiteralRunForm form);

// The form put_full_literal_runs uses, for every thread: at first the widest
// available. Only an available form can be chosen; for another, nothing
// changes and false is returned. Since every form writes the same bytes, a
// choice while other threads encode changes only their speed.
LiteralRunForm literal_run_form();
bool choose_literal_run_form(LiteralRunForm form);

// Stretches at least this long go through put_full_literal_runs, for all
// but their last two runs, so that its reads stay inside the stretch.
inline constexpr uint32_t WIDE_LITERAL_STRETCH = 64;

// Runs of literals closed because an eighth literal followed, in a stretch of
// `count` literals written as put_literal_runs writes them.
inline constexpr uint32_t full_runs_in_stretch(uint32_t count) {
  return count == 0 ? 0 : (count - 1) / MAX_LITERAL_RUN;
}

// Writes every run of a stretch of `count` literals but its last (1 to 7
// literals, none for an empty stretch), whose position, literals and count it
// leaves in `out`, `literals` and `count`. Exactly the runs' bytes are
// written, and no literal past the last run's start is read.
inline uint32_t put_all_but_the_last_run(uint8_t* output, uint32_t out, const uint8_t*& literals,
                                         uint32_t& count) {
  if (count >= WIDE_LITERAL_STRETCH) {
    const uint32_t runs = (count - 1) / MAX_LITERAL_RUN - 1;
    out = put_full_literal_runs(output, out, literals, runs);
    literals += runs * MAX_LITERAL_RUN;
    count -= runs * MAX_LITERAL_RUN;
  }
  // A run is its header in the low byte of a word whose upper 7 bytes are the
  // literals: one load, one shift and one store per run.
  while (count > MAX_LITERAL_RUN) {
    store_le64(output + out, literal_run_word(load_le64(literals), MAX_LITERAL_RUN));
    out += 1 + MAX_LITERAL_RUN;
    literals += MAX_LITERAL_RUN;
    count -= MAX_LITERAL_RUN;
  }
  return out;
}

// Writes `count` literal bytes from `literals` at output[out] as runs of 7,
// the last one shorter, and returns the stream position after them. The last
// run is stored as one 8-byte word too, so up to 6 bytes beyond the returned
// position may be written as well, and 8 bytes are read from its start: for
// a stretch that more stream bytes, and more input bytes, follow.
inline uint32_t put_literal_runs(uint8_t* output, uint32_t out, const uint8_t* literals,
                                 uint32_t count) {
  out = put_all_but_the_last_run(output, out, literals, count);
  if (count != 0) {
    store_le64(output + out, literal_run_word(load_le64(literals), count));
    out += 1 + count;
  }
  return out;
}

// As put_literal_runs, for the stretch between two matches of an encoder's
// loop: mostly a single run, whose header and literals go out as one word
// without put_all_but_the_last_run's loop. The same bytes, the same needs.
inline uint32_t put_literal_stretch(uint8_t* output, uint32_t out, const uint8_t* literals,
                                    uint32_t count) {
  if (count <= MAX_LITERAL_RUN) {
    store_le64(output + out, literal_run_word(load_le64(literals), count));
    return out + count + (count != 0 ? 1 : 0);
  }
  return put_literal_runs(output, out, literals, count);
}

// As put_literal_runs, writing exactly the stream's bytes and reading exactly
// the `count` literals: for the last stretch of a stream. Only the last run
// is copied byte by byte.
inline uint32_t put_last_literal_runs(uint8_t* output, uint32_t out, const uint8_t* literals,
                                      uint32_t count) {
  out = put_all_but_the_last_run(output, out, literals, count);
  if (count != 0) {
    output[out] = literal_header(count);
    std::memcpy(output + out + 1, literals, count);
    out += 1 + count;
  }
  return out;
}

}  // namespace korvandel
