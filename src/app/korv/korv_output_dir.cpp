/*
 * Turns input names into output names and prepares the folders they lead to. Naming works on
 * strings alone: the suffix is added or taken off first, then the result is placed beside the
 * input, flat in the output folder or under its own relative path there. The clash search runs
 * that same naming over the inputs, so it reports the paths the naming gives. Only the folder
 * making touches the file system, and no state is kept between calls.
 */
#include "korv_output_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "output_names.h"

namespace korvandel::korv {

namespace {

bool ends_in(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The last component of a path, the name a file has in its folder.
std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `path` as a path below a folder: its components without the empty and
// "." ones, a leading '/' dropped (an absolute input is mirrored under the
// folder too). False when a ".." would climb out of the folder.
bool relative_path_of(std::string_view path, std::string& relative) {
  // Empty parts and "." vanish, so "/a/./b/" gives "a/b". Any ".." is refused, even in "a/../b",
  // since nothing is resolved; a path with no parts left is refused too.
  relative.clear();
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  return !relative.empty();
}

}  // namespace

bool has_korv_suffix(const KorvOptions& options, std::string_view name) {
  return ends_in(name, options.suffix) || has_compressed_suffix(name);
}

OutputNaming output_name_for(const KorvOptions& options, const std::string& input_name) {
  OutputNaming naming;
  std::string name;
  if (options.mode == Mode::compress) {
    // With force, "x.Korvandel" gets the suffix a second time.
    if (has_korv_suffix(options, input_name) && !options.force) {
      naming.status = NameStatus::has_suffix;
      return naming;
    }
    name = input_name + options.suffix;
  } else {
    // The suffix asked for first, then korv's own, as gzip -S tries them.
    for (const std::string_view suffix :
         {std::string_view(options.suffix), std::string_view(COMPRESSED_SUFFIX)}) {
      const std::string_view base = base_name(input_name);
      // The base must be longer than the suffix, or "d/.Korvandel" would expand to the bare folder
      // "d/".
      if (base.size() > suffix.size() && ends_in(base, suffix)) {
        name = input_name.substr(0, input_name.size() - suffix.size());
        break;
      }
    }
    if (name.empty()) {
      naming.status = NameStatus::unknown_suffix;
      return naming;
    }
  }
  switch (options.output_dir_kind) {
    case OutputDir::beside:
      naming.name = name;
      break;
    case OutputDir::flat:
      naming.name = options.output_dir + "/" + std::string(base_name(name));
      break;
    case OutputDir::mirror: {
      std::string relative;
      if (!relative_path_of(name, relative)) {
        naming.status = NameStatus::leaves_folder;
        return naming;
      }
      naming.name = options.output_dir + "/" + relative;
      break;
    }
  }
  return naming;
}

bool find_name_clash(const KorvOptions& options, const std::vector<std::string>& inputs,
                     std::string& first, std::string& second, std::string& output) {
  if (options.output_dir_kind == OutputDir::beside || options.mode == Mode::test ||
      options.mode == Mode::list || options.to_stdout)
    return false;
  std::map<std::string, std::string> taken;  // output name -> its input
  for (const std::string& input : inputs) {
    if (input == "-") continue;
    const OutputNaming naming = output_name_for(options, input);
    if (naming.status != NameStatus::ok) continue;
    // emplace keeps the earlier entry, so place->second is the first input with this name. In a
    // flat folder "a/x" and "b/x" meet here, as does one input given twice.
    const auto [place, added] = taken.emplace(naming.name, input);
    if (!added) {
      first = place->second;
      second = input;
      output = naming.name;
      return true;
    }
  }
  return false;
}

int make_parent_folders(const std::string& path) {
  // Starting at 1 skips a leading '/'. For "out/a/f" this makes "out", then "out/a"; the last
  // component is never made.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace korvandel::korv
