// The lines the tool prints while and after a compression: a progress line
// each time the position passes a multiple of PROGRESS_STRIDE, the final
// progress line and the three statistics lines. The library reports the
// positions and the counters; the texts, the spinner and the percentage
// arithmetic live here.
#pragma once

#include <korvandel/korvandel.hpp>

#include <cstdint>

#include "console_sink.h"

namespace korvandel {

// The spinner entries, shown in turn, one per progress line.
inline constexpr const char* SPINNER[4] = {"|", "/", "-", "\\"};
inline constexpr uint32_t SPINNER_STEPS = 4;

// The divisor of every percentage of one encoding: input size + 1 rounded to
// the nearest single-precision value, computed once per encoding.
float progress_divisor(uint32_t input_size);

// The percentage a progress line shows once the position has reached
// `position`: float(position + 1) * 100 rounded to single precision, divided
// by `divisor` in single precision, truncated toward zero. Each step rounds to
// float on its own, which decides the printed digits near whole numbers (an
// input of 720,896 bytes shows 99 at its end). Needs position < UINT32_MAX.
int32_t progress_percentage(uint32_t position, float divisor);

// Writes "<spinner>; Each rotation means 64KB are encoded; Done <percent>%"
// followed by a carriage return, or by a newline when `final_line` is set, to
// `console`. Needs spinner_index < SPINNER_STEPS.
void write_progress_line(const ConsoleSink& console, uint32_t spinner_index, int32_t percent,
                         bool final_line);

// Writes the three statistics lines: the full literal runs, then the tiny
// window's tiny (4-byte) and short (8-byte) matches, each with its match
// length, to `console`.
void write_statistics_lines(const ConsoleSink& console, const EncodeStats& stats);

// The progress lines of one compression, as the library reports positions.
struct ProgressPrinter {
  ConsoleSink console;
  uint32_t spinner_index;
  float divisor;
};

ProgressPrinter start_progress_lines(const ConsoleSink& console, uint32_t input_size);

// The library's progress reports, printed as progress lines by `printer`,
// which must outlive the compression.
ProgressSink progress_sink_of(ProgressPrinter& printer);

// The final progress line (the spinner where the last report left it, and
// 100) and the three statistics lines.
void finish_progress_lines(const ProgressPrinter& printer, const EncodeStats& stats);

}  // namespace korvandel
