#include "suite_external.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace korvandel::suite {
namespace {

// Reads the number that ends just before `end` in `text` (digits and points),
// skipping spaces first. Returns false when there is none.
bool number_before(const std::string& text, size_t end, double& value) {
  while (end > 0 && text[end - 1] == ' ') --end;
  size_t begin = end;
  while (begin > 0 &&
         (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '.')) {
    --begin;
  }
  if (begin == end) return false;
  value = std::strtod(text.substr(begin, end - begin).c_str(), nullptr);
  return true;
}

}  // namespace

bool parse_result_line(const std::string& line, ExternalFigures& figures) {
  // The rightmost arrow: the displayed file name is left of the colon before it.
  const size_t arrow = line.rfind("->");
  if (arrow == std::string::npos) return false;
  double input_size;
  if (!number_before(line, arrow, input_size)) return false;
  size_t at = arrow + 2;
  while (at < line.size() && line[at] == ' ') ++at;
  size_t digits_end = at;
  while (digits_end < line.size() && std::isdigit(static_cast<unsigned char>(line[digits_end]))) {
    ++digits_end;
  }
  if (digits_end == at) return false;
  figures = ExternalFigures{};
  figures.present = true;
  figures.input_size = static_cast<uint64_t>(input_size);
  figures.compressed_size = std::strtoull(line.substr(at, digits_end - at).c_str(), nullptr, 10);

  // Speeds follow in order: compression, then decompression once it is known.
  std::vector<double> speeds;
  for (size_t unit = line.find("B/s", digits_end); unit != std::string::npos;
       unit = line.find("B/s", unit + 3)) {
    if (unit == 0) continue;
    const char scale = line[unit - 1];
    const double factor = scale == 'G' ? 1000 : scale == 'M' ? 1 : scale == 'K' ? 0.001 : 0;
    double value;
    if (factor == 0 || !number_before(line, unit - 1, value)) continue;
    speeds.push_back(value * factor);
  }
  if (!speeds.empty()) figures.compress_mbs = speeds[0];
  if (speeds.size() > 1) figures.decompress_mbs = speeds[1];
  return true;
}

// The final figures of a benchmark run. Both tools rewrite their progress
// line with carriage returns, so the output is split at those as well as at
// newlines; the last line with both speeds wins, else the last with any.
ExternalFigures parse_external_output(const std::string& output) {
  ExternalFigures best;
  ExternalFigures partial;
  size_t begin = 0;
  while (begin <= output.size()) {
    size_t end = output.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = output.size();
    ExternalFigures figures;
    if (parse_result_line(output.substr(begin, end - begin), figures)) {
      if (!std::isnan(figures.decompress_mbs)) {
        best = figures;
      } else if (!std::isnan(figures.compress_mbs)) {
        partial = figures;
      }
    }
    begin = end + 1;
  }
  return best.present ? best : partial;
}

void run_external_codecs(const fs::path& path, uint64_t expected_size, const SuiteOptions& options,
                         const bool* available, FileRow& row) {
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    if (!available[codec]) continue;
    const ExternalCodec& tool = EXTERNAL_CODECS[codec];
    const std::string command = std::string(tool.program) + " " + tool.options + " -i" +
                                std::to_string(options.external_seconds) + " " +
                                shell_quoted(path.string());
    int status;
    const std::string output = run_command(command, status);
    const ExternalFigures figures = parse_external_output(output);
    if (status != 0 || !figures.present || figures.input_size != expected_size) {
      std::fprintf(stderr, "  %s: could not read a result from `%s` (exit status %d)\n", tool.label,
                   command.c_str(), status);
      continue;
    }
    row.external[codec] = figures;
  }
}

}  // namespace korvandel::suite
