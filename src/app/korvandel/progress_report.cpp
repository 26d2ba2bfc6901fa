#include "progress_report.h"

#include <cfloat>
#include <cstdio>

namespace korvandel {

// The printed percentages depend on every single-precision rounding; a
// target that evaluates float expressions in a wider type would print other
// digits.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float at every step");

namespace {

constexpr int TINY_MATCH_LENGTH = 4;
constexpr int SHORT_MATCH_LENGTH = 8;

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
                         TINY_MATCH_LENGTH, static_cast<int>(stats.tiny_window_tiny_matches));
  write_formatted(console, line, length);
  length = std::snprintf(line, sizeof line, "NumberOf(Short)Matches[Tiny]Window (%d): %d\n",
                         SHORT_MATCH_LENGTH, static_cast<int>(stats.tiny_window_short_matches));
  write_formatted(console, line, length);
}

ProgressPrinter start_progress_lines(const ConsoleSink& console, uint32_t input_size) {
  return ProgressPrinter{console, 0, progress_divisor(input_size)};
}

namespace {

void print_progress_line(void* context, size_t position, size_t) {
  ProgressPrinter& printer = *static_cast<ProgressPrinter*>(context);
  write_progress_line(printer.console, printer.spinner_index,
                      progress_percentage(static_cast<uint32_t>(position), printer.divisor), false);
  printer.spinner_index = (printer.spinner_index + 1) % SPINNER_STEPS;
}

}  // namespace

ProgressSink progress_sink_of(ProgressPrinter& printer) {
  return ProgressSink{&printer, print_progress_line};
}

void finish_progress_lines(const ProgressPrinter& printer, const EncodeStats& stats) {
  write_progress_line(printer.console, printer.spinner_index, 100, true);
  write_statistics_lines(printer.console, stats);
}

}  // namespace korvandel
