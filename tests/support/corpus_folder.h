// The corpus files a test runs over: every regular file below the folder the
// build names (KORVANDEL_CORPUS_DIR), sorted, the folder's own notes left
// out. None when the folder is absent, as in a fresh clone: the test then
// says so and skips.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korvandel::testing_support {

inline std::vector<std::filesystem::path> corpus_paths(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "README.md" && name != "SHA256SUMS" &&
        name != "COPYING") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace korvandel::testing_support
