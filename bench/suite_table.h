// The suite's table: one row per file, the totals, the header line, as
// plain text for the terminal and as Markdown.
#pragma once

#include <string>
#include <vector>

#include "suite_common.h"

namespace korvandel::suite {

struct Table {
  std::vector<std::string> headings;
  std::vector<bool> left_aligned;
  std::vector<std::vector<std::string>> rows;
};

// The table of `rows`, with a totals row when there are several, and
// `concatenated` (when not null: all files measured as one input) last.
// `available` marks the external codecs measured; `any_tool_bench` adds the
// tool's column.
Table build_table(const std::vector<FileRow>& rows, const FileRow* concatenated,
                  const SuiteOptions& options, const bool* available, bool any_tool_bench);

// The table as aligned columns, or as a Markdown table.
std::string plain_text(const Table& table);
std::string markdown(const Table& table);

// The line above the table: date, CPU, runs and the external codecs' versions.
std::string header_line(const SuiteOptions& options, const bool* available);

}  // namespace korvandel::suite
