// The names korv gives its outputs: the suffix (.Korvandel, or -S's) added
// or taken off, beside the input or in the folder of --output-dir-flat or
// --output-dir-mirror; and, before any work, the inputs whose outputs would
// take one name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korv_options.h"

namespace korvandel::korv {

// True when `name` ends in the suffix in use or in .Korvandel: a name a
// compression leaves alone, an expansion takes, and -dcf decodes whatever
// its data.
bool has_korv_suffix(const KorvOptions& options, std::string_view name);

enum class NameStatus {
  ok,
  has_suffix,      // compressing a name that has the suffix already (without -f)
  unknown_suffix,  // expanding a name without it
  leaves_folder,   // --output-dir-mirror: the input's path climbs out with ".."
};

struct OutputNaming {
  NameStatus status = NameStatus::ok;
  std::string name;  // the output's path, for ok
};

// The output of the named input `input_name` as the options name it.
OutputNaming output_name_for(const KorvOptions& options, const std::string& input_name);

// With an output folder, the first two of `inputs` whose outputs would take
// the same name, and that name: they are refused before any file is coded,
// since the second would overwrite the first or be lost. False when there
// are none (or no output folder).
bool find_name_clash(const KorvOptions& options, const std::vector<std::string>& inputs,
                     std::string& first, std::string& second, std::string& output);

// Makes the folders that lead to `path` which do not exist yet, as mkdir -p
// does; returns 0 or the errno value.
int make_parent_folders(const std::string& path);

}  // namespace korvandel::korv
