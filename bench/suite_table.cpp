/*
 * Turns the measured rows into a table of text cells and renders it for the terminal or as
 * Markdown. build_table fixes the headings first, then passes file rows, the totals and the
 * concatenated input through one cell builder, so they share one layout. Missing figures travel as
 * NaN or as a rate without seconds and become "-" when they are formatted. The renderers see only
 * strings and alignment flags and know nothing of the measurements. The header line is built
 * separately and runs the external programs to ask for their versions.
 */
#include "suite_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace korvandel::suite {
namespace {

// NaN stands for a figure that was not measured, and an infinity comes from a division by zero;
// both show as "-" instead of a number.
std::string format_number(double value, int decimals) {
  if (std::isnan(value) || std::isinf(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Speeds with three significant figures or more, so slow and fast columns
// both read well.
std::string format_speed(double value) {
  if (std::isnan(value) || std::isinf(value)) return "-";
  // 363.1 becomes "363", 45.67 "45.7", 3.456 "3.46" and 0.583 "0.583". The decimals are chosen
  // before rounding, so 99.96 prints as "100.0".
  return format_number(value, value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3);
}

// Input over compressed, so larger is better: 10192446 / 2850277 gives "3.576". A zero on either
// side means there is no ratio to show.
std::string format_ratio(uint64_t input, uint64_t compressed) {
  if (input == 0 || compressed == 0) return "-";
  return format_number(static_cast<double>(input) / static_cast<double>(compressed), 3);
}

// Takes the first matching line, since Linux repeats it for each logical CPU. Where the file
// cannot be opened, getline fails at once and the fallback text is returned.
std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t begin = line.find_first_not_of(" \t", colon + 1);
        return begin == std::string::npos ? "unknown CPU" : line.substr(begin);
      }
    }
  }
  return "unknown CPU";
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

// The version a CLI reports ("v1.9.4"), or an empty text.
std::string program_version(const char* program) {
  int status;
  const std::string output = run_command(std::string(program) + " --version", status);
  const size_t at = output.find(" v");
  if (status != 0 || at == std::string::npos) return "";
  // The search starts behind the space that was matched, or it would find that same space. In
  // "tool v1.9.4, by", `at` is 4 and `end` is 11, so 6 characters from position 5 give "v1.9.4".
  const size_t end = output.find_first_of(" ,\n", at + 1);
  return output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The heading of a thread-count column: "nT MB/s", with n the count asked
// for (every core for 0).
std::string threads_heading(unsigned threads) {
  const unsigned count = threads != 0 ? threads : std::thread::hardware_concurrency();
  return std::to_string(count) + "T MB/s";
}

// Bytes and seconds are summed apart so that the total is a true overall speed: 100 MB in 1 s and
// 100 MB in 4 s make 200 / 5 = 40 MB/s, where averaging the two speeds would give 62.5.
void add(Rate& total, const Rate& rate) {
  total.bytes += rate.bytes;
  total.seconds += rate.seconds;
}

// The totals row, "all files": the sums of the sizes, and per column the sums
// of bytes and seconds over the rows, for a file-size weighted mean of each
// speed. A column counts only if every row has a figure in it (the thread
// count columns only all together); the others are left without one (no
// seconds, or NaN), which the table shows as "-". The row is then one more
// FileRow for the same cells as the files'.
FileRow totals_row(const std::vector<FileRow>& rows, size_t thread_columns) {
  FileRow total;
  total.label = "all files";
  total.threaded.resize(thread_columns);
  // The flags start true and a single row without a figure clears them for good. A sum over some
  // of the files would not be comparable with the columns that cover all of them.
  bool complete_exhaustive = true;
  bool complete_threaded = true;
  bool complete_external[EXTERNAL_COUNT];
  std::fill(std::begin(complete_external), std::end(complete_external), true);
  double external_compress_seconds[EXTERNAL_COUNT] = {};
  double external_decompress_seconds[EXTERNAL_COUNT] = {};
  double external_bytes[EXTERNAL_COUNT] = {};
  double external_compressed[EXTERNAL_COUNT] = {};
  for (const FileRow& row : rows) {
    total.size += row.size;
    total.compressed_size += row.compressed_size;
    add(total.encode, row.encode);
    add(total.decode, row.decode);
    add(total.copy, row.copy);
    // A rate with no seconds was not measured; the test is also false for NaN.
    if (row.exhaustive.seconds > 0) {
      add(total.exhaustive, row.exhaustive);
    } else {
      complete_exhaustive = false;
    }
    for (size_t t = 0; t < thread_columns; ++t) {
      // A row may hold fewer thread entries than there are columns, so the index is checked before
      // the entry is read.
      if (t < row.threaded.size() && row.threaded[t].seconds > 0) {
        add(total.threaded[t], row.threaded[t]);
      } else {
        complete_threaded = false;
      }
    }
    for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
      const ExternalFigures& figures = row.external[codec];
      if (figures.present && !std::isnan(figures.compress_mbs) &&
          !std::isnan(figures.decompress_mbs)) {
        const double input = static_cast<double>(figures.input_size);
        external_bytes[codec] += input;
        external_compressed[codec] += static_cast<double>(figures.compressed_size);
        // The external tools report speeds and not times, so the seconds are worked back from size
        // and speed. 10 MB at 100 MB/s and 10 MB at 50 MB/s take 0.1 s and 0.2 s, which makes 20 /
        // 0.3 = 66.7 MB/s in total.
        external_compress_seconds[codec] += input / (figures.compress_mbs * MEGABYTE);
        external_decompress_seconds[codec] += input / (figures.decompress_mbs * MEGABYTE);
      } else {
        complete_external[codec] = false;
      }
    }
  }
  // The sums gathered before the gap was met are thrown away, so no partial total is shown.
  if (!complete_exhaustive) total.exhaustive = Rate{};
  // One missing entry in any thread column empties them all, but the vector keeps its length so
  // that each column still has a cell.
  if (!complete_threaded) total.threaded.assign(thread_columns, Rate{});
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    // A skipped codec keeps its default figures, which are not marked present, and its ratio then
    // shows as "-".
    if (!complete_external[codec]) continue;
    ExternalFigures& figures = total.external[codec];
    figures.present = true;
    figures.input_size = static_cast<uint64_t>(external_bytes[codec]);
    figures.compressed_size = static_cast<uint64_t>(external_compressed[codec]);
    figures.compress_mbs = external_bytes[codec] / external_compress_seconds[codec] / MEGABYTE;
    figures.decompress_mbs = external_bytes[codec] / external_decompress_seconds[codec] / MEGABYTE;
  }
  return total;
}

// The position of lz4 -9 among the external codecs: the last thread count's
// speed is set against it.
constexpr size_t index_of_codec(std::string_view label) {
  // Returns EXTERNAL_COUNT, one past the last index, when no label matches. The static_assert
  // below turns that into a build error, so renaming the codec's label cannot lead to a read
  // outside the arrays.
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    if (EXTERNAL_CODECS[codec].label == label) return codec;
  }
  return EXTERNAL_COUNT;
}
constexpr size_t LZ4_9 = index_of_codec("lz4 -9");
static_assert(LZ4_9 < EXTERNAL_COUNT);

// The last thread count's speed over `reference`, or "-".
std::string speed_over(const std::vector<double>& threaded, double reference) {
  // Written as !(reference > 0) so that NaN is turned away along with zero and negative values;
  // `reference <= 0` would let NaN through.
  if (threaded.empty() || std::isnan(threaded.back()) || !(reference > 0)) return "-";
  return format_number(threaded.back() / reference, 2);
}

}  // namespace

// The headings and the cells are pushed by two separate pieces of code that must agree in order
// and in conditions. A column added to one needs its cell at the same place in the other, or the
// later figures land under the wrong heading.
Table build_table(const std::vector<FileRow>& rows, const FileRow* concatenated,
                  const SuiteOptions& options, const bool* available, bool any_tool_bench) {
  Table table;
  const auto column = [&](const std::string& heading, bool left = false) {
    table.headings.push_back(heading);
    table.left_aligned.push_back(left);
  };
  column("file", true);
  column("size");
  column("Korvandel");
  column("ratio");
  column("comp MB/s");
  for (const unsigned threads : options.thread_counts) column(threads_heading(threads));
  const bool scaling = !options.thread_counts.empty();
  if (scaling) column("last/1T");
  // The column depends on lz4 -9 being available to the whole suite, not on a single row having a
  // figure for it; cells_of repeats the same condition.
  if (scaling && available[LZ4_9]) column("last/lz4 -9");
  column("exh. KB/s");
  column("dec MB/s");
  column("memcpy MB/s");
  if (any_tool_bench) column("tool -b MiB/s");
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    if (!available[codec]) continue;
    const std::string label = EXTERNAL_CODECS[codec].label;
    column(label + " ratio");
    column(label + " comp");
    column(label + " dec");
  }

  const auto cells_of = [&](const FileRow& row) {
    std::vector<std::string> cells;
    std::string label = row.label;
    // The speeds of a failed row are still shown, so the mark on the label is what tells a reader
    // not to rely on them.
    if (!row.problems.empty()) label += " FAILED";
    cells.push_back(label);
    cells.push_back(std::to_string(row.size));
    cells.push_back(std::to_string(row.compressed_size));
    cells.push_back(format_ratio(row.size, row.compressed_size));
    // Kept as a number because it is needed twice, for its own cell and as the divisor of the
    // "last/1T" cell.
    const double one = rate_in(row.encode, MEGABYTE);
    cells.push_back(format_speed(one));
    std::vector<double> threaded;
    for (size_t t = 0; t < options.thread_counts.size(); ++t) {
      // A missing entry becomes NaN instead of being left out, which keeps the later cells under
      // their headings and makes speed_over return "-" if it is the last one.
      threaded.push_back(t < row.threaded.size() ? rate_in(row.threaded[t], MEGABYTE) : NAN);
      cells.push_back(format_speed(threaded.back()));
    }
    if (scaling) cells.push_back(speed_over(threaded, one));
    if (scaling && available[LZ4_9]) {
      cells.push_back(speed_over(threaded, row.external[LZ4_9].compress_mbs));
    }
    cells.push_back(format_speed(rate_in(row.exhaustive, KILOBYTE)));
    cells.push_back(format_speed(rate_in(row.decode, MEGABYTE)));
    cells.push_back(format_speed(rate_in(row.copy, MEGABYTE)));
    if (any_tool_bench) cells.push_back(format_speed(row.tool_mibs));
    for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
      if (!available[codec]) continue;
      const ExternalFigures& figures = row.external[codec];
      cells.push_back(figures.present ? format_ratio(figures.input_size, figures.compressed_size)
                                      : "-");
      cells.push_back(format_speed(figures.compress_mbs));
      cells.push_back(format_speed(figures.decompress_mbs));
    }
    return cells;
  };

  for (const FileRow& row : rows) table.rows.push_back(cells_of(row));
  // With a single file the totals would only repeat its row. The concatenated input is added
  // afterwards and takes no part in the sums, as its bytes are already counted file by file.
  if (rows.size() > 1)
    table.rows.push_back(cells_of(totals_row(rows, options.thread_counts.size())));
  if (concatenated != nullptr) table.rows.push_back(cells_of(*concatenated));
  return table;
}

// Works in two passes: the first finds the widest cell of each column, heading included, and the
// second pads to it. Widths are counted in bytes, and a row must not have more cells than there
// are headings.
std::string plain_text(const Table& table) {
  std::vector<size_t> widths(table.headings.size());
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = table.headings[c].size();
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  // Left-aligned cells get their padding behind them and the others in front. Spaces at the end of
  // the line are then removed, before the newline is added.
  const auto line = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      // The subtraction cannot wrap below zero, since `widths` already covers every heading and
      // cell.
      const std::string pad(widths[c] - cells[c].size(), ' ');
      text += c == 0 ? "" : "  ";
      text += table.left_aligned[c] ? cells[c] + pad : pad + cells[c];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  };
  line(table.headings);
  size_t total_width = 0;
  for (const size_t width : widths) total_width += width + 2;
  // Each width was counted with a two-space gap, but the last column has none behind it. Widths 4
  // and 6 add up to 14, and the rule is 12 long: 4 + 2 + 6.
  text += std::string(total_width - 2, '-') + '\n';
  for (const auto& row : table.rows) line(row);
  return text;
}

std::string markdown(const Table& table) {
  std::string text = "|";
  for (const std::string& heading : table.headings) text += " " + heading + " |";
  text += "\n|";
  // In Markdown the colon marks the side the column is aligned to, so the figures line up on the
  // right.
  for (const bool left : table.left_aligned) text += left ? ":---|" : "---:|";
  text += '\n';
  for (const auto& row : table.rows) {
    text += "|";
    for (const std::string& cell : row) text += " " + cell + " |";
    text += '\n';
  }
  return text;
}

std::string header_line(const SuiteOptions& options, const bool* available) {
  std::ostringstream text;
  text << "Korvandel corpus suite, " << today() << ", " << cpu_model() << " ("
       << std::thread::hardware_concurrency() << " logical CPUs); medians of "
       << options.encode_runs << " encodings and " << options.decode_samples
       << " decode/memcpy samples per file, the thread counts taking turns";
  bool lz4 = false, zstd = false;
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    (std::strcmp(EXTERNAL_CODECS[codec].program, "lz4") == 0 ? lz4 : zstd) |= available[codec];
  }
  if (lz4) text << "; lz4 " << program_version("lz4");
  if (zstd) text << "; zstd " << program_version("zstd");
  if (lz4 || zstd) text << " with -i" << options.external_seconds;
  return text.str();
}

}  // namespace korvandel::suite
