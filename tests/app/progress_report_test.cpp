// The tool's console lines of a compression: the single-precision
// percentage and the exact texts of the progress and statistics lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "progress_report.h"

namespace korvandel {
namespace {

// Matches the sink's callback shape: context is the test's std::string, and the text is appended
// by its given length, so no terminator is needed. Each test can then compare the whole console
// output in one go.
void append_text(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

TEST(ProgressReportTest, PercentagesInSinglePrecision) {
  struct Case {
    uint32_t position;
    uint32_t input_size;
    int32_t percent;
  };
  // The expected values fit one being added to both position and size before the division. For
  // 65,537 of 66,199 that is 6,553,800 / 66,200, exactly 99, while 65,536 gives 98.998 and is cut
  // to 98. The same addition makes an empty input 100 percent and keeps its divisor from being
  // zero.
  const Case cases[] = {
      {65536, 65536, 100},
      {65536, 196608, 33},
      {131072, 196608, 66},
      {196608, 196608, 100},
      // 720,897 * 100 rounds down to 72,089,696: just under 100.
      {720896, 720896, 99},
      {655360, 720896, 90},
      // 5,898,241 * 100 rounds up to 589,824,128: just over 68, where exact
      // arithmetic gives 67.
      {5898240, 8673883, 68},
      // A match carrying the position from 65,529 to 65,537: a = 65,538.
      {65537, 66199, 99},
      {65536, 66199, 98},
      {0, 0, 100},
      {0, 2147483646, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_percentage(c.position, progress_divisor(c.input_size)), c.percent)
        << c.position << " of " << c.input_size;
  }
}

TEST(ProgressReportTest, LineTexts) {
  std::string text;
  const ConsoleSink sink{&text, append_text};
  for (uint32_t i = 0; i < SPINNER_STEPS; ++i) write_progress_line(sink, i, 33 * i, false);
  // The last argument marks the closing line: it ends in a newline, where the others end in a
  // carriage return and overwrite each other.
  write_progress_line(sink, 3, 100, true);
  write_statistics_lines(sink, EncodeStats{2147483647, 0, 12});
  EXPECT_EQ(text,
            "|; Each rotation means 64KB are encoded; Done 0%\r"
            "/; Each rotation means 64KB are encoded; Done 33%\r"
            "-; Each rotation means 64KB are encoded; Done 66%\r"
            "\\; Each rotation means 64KB are encoded; Done 99%\r"
            "\\; Each rotation means 64KB are encoded; Done 100%\n"
            "NumberOfFullLiterals (lower-the-better): 2147483647\n"
            "NumberOf(Tiny)Matches[Tiny]Window (4): 0\n"
            "NumberOf(Short)Matches[Tiny]Window (8): 12\n");
}

TEST(ProgressReportTest, PrinterTurnsReportsIntoLinesWithTheSpinnerGoingRound) {
  std::string text;
  // 327,680 is five times 65,536, one report more than the spinner has signs, so the fifth report
  // must start again at the first sign.
  ProgressPrinter printer = start_progress_lines(ConsoleSink{&text, append_text}, 327680);
  const ProgressSink sink = progress_sink_of(printer);
  for (size_t position = 65536; position <= 327680; position += 65536)
    sink.report(sink.context, position, 327680);
  // Finishing takes one more spinner step after the five reports, so the reports through the sink
  // and this call must share the printer's counter.
  finish_progress_lines(printer, EncodeStats{1, 2, 3});
  EXPECT_EQ(text,
            "|; Each rotation means 64KB are encoded; Done 20%\r"
            "/; Each rotation means 64KB are encoded; Done 40%\r"
            "-; Each rotation means 64KB are encoded; Done 60%\r"
            "\\; Each rotation means 64KB are encoded; Done 80%\r"
            "|; Each rotation means 64KB are encoded; Done 100%\r"
            "/; Each rotation means 64KB are encoded; Done 100%\n"
            "NumberOfFullLiterals (lower-the-better): 1\n"
            "NumberOf(Tiny)Matches[Tiny]Window (4): 2\n"
            "NumberOf(Short)Matches[Tiny]Window (8): 3\n");
}

}  // namespace
}  // namespace korvandel
