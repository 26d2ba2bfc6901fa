#include "encoder_report.h"

#include <cfloat>
#include <cstdio>

#include "stream_format.h"

namespace korvandel {

// The printed percentages depend on every single-precision rounding; a
// target that evaluates float expressions in a wider type would print other
// digits.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float at every step");

namespace {

// Longest line: a spinner entry, the fixed text, up to 11 digits and sign.
constexpr int LINE_BUFFER_SIZE = 128;

void write_formatted(const ConsoleSink& console, const char* text, int length) {
  if (length > 0) console.write_text(console.context, text, static_cast<size_t>(length));
}

}  // namespace

float progress_divisor(uint32_t input_size) {
  return static_cast<float>(input_size + 1);
}

int32_t progress_percentage(uint32_t position, float divisor) {
  const float reached = static_cast<float>(position + 1);
  float q = reached * 100.0f;
  q = q / divisor;
  return static_cast<int32_t>(q);
}

void write_progress_line(const ConsoleSink& console, uint32_t spinner_index, int32_t percent,
                         bool final_line) {
  char line[LINE_BUFFER_SIZE];
  const int length =
      std::snprintf(line, sizeof line, "%s; Each rotation means 64KB are encoded; Done %d%%%s",
                    SPINNER[spinner_index], percent, final_line ? "\n" : "\r");
  write_formatted(console, line, length);
}

void write_statistics_lines(const ConsoleSink& console, const EncodeStats& stats) {
  char line[LINE_BUFFER_SIZE];
  // The counters stay below 2^31 for any input the encoder takes, so they
  // print as the signed values they are shown as.
  int length = std::snprintf(line, sizeof line, "NumberOfFullLiterals (lower-the-better): %d\n",
                             static_cast<int>(stats.full_literal_runs));
  write_formatted(console, line, length);
  length = std::snprintf(line, sizeof line, "NumberOf(Tiny)Matches[Tiny]Window (%d): %d\n",
                         static_cast<int>(TINY_MATCH_LENGTH),
                         static_cast<int>(stats.tiny_window_tiny_matches));
  write_formatted(console, line, length);
  length = std::snprintf(line, sizeof line, "NumberOf(Short)Matches[Tiny]Window (%d): %d\n",
                         static_cast<int>(SHORT_MATCH_LENGTH),
                         static_cast<int>(stats.tiny_window_short_matches));
  write_formatted(console, line, length);
}

}  // namespace korvandel
