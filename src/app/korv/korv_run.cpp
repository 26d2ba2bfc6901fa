#include "korv_run.h"

#include <fcntl.h>
#include <korvandel/korvandel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "korv_coding.h"
#include "korv_list.h"
#include "korv_parallel.h"
#include "korv_progress.h"

namespace korvandel::korv {

namespace {

constexpr size_t SUFFIX_LENGTH = sizeof SUFFIX - 1;

// What every input of one run shares.
struct Runtime {
  const KorvOptions& options;
  ProgressLine progress;
  uint32_t new_file_mode;  // for outputs of standard input: 0666 less the umask
};

void report(Runtime& run, const std::string& name, const std::string& reason) {
  clear_progress(run.progress);
  std::fprintf(stderr, "korv: %s: %s\n", name.c_str(), reason.c_str());
}

void report_errno(Runtime& run, const std::string& name, int error) {
  report(run, name, std::strerror(error));
}

void note(Runtime& run, const std::string& text) {
  if (run.options.verbosity != Verbosity::verbose) return;
  clear_progress(run.progress);
  std::fprintf(stderr, "korv: %s\n", text.c_str());
}

bool ends_with_suffix(const std::string& name) {
  return name.size() >= SUFFIX_LENGTH &&
         name.compare(name.size() - SUFFIX_LENGTH, SUFFIX_LENGTH, SUFFIX) == 0;
}

std::string at_byte(uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

std::string in_block(uint64_t block) {
  return block != 0 ? "block " + std::to_string(block) + ", " : std::string();
}

// What a checked stream's checks found, and where: the block (1 for the
// stream's first) and the stream offset.
std::string check_failure_reason(const CodingOutcome& outcome) {
  const std::string where = in_block(outcome.block) + at_byte(outcome.offset);
  switch (outcome.fault) {
    case StreamFault::stray_no_op:
      return "damaged: no-op bytes outside a checked stream's framing (" + where +
             "), such as zeroed data (--no-check decodes it anyway)";
    case StreamFault::bad_header:
      return "damaged: the header of a checked stream is damaged (" + where + ")";
    case StreamFault::unsupported:
      return "cannot be verified: the checked stream's header (" + where +
             ") asks for a version, check or block size this korv does not know";
    case StreamFault::bad_record:
      return outcome.block != 0
                 ? "damaged: " + in_block(outcome.block) + "its trailer is damaged or missing (" +
                       at_byte(outcome.offset) + ")"
                 : "damaged: a record of the framing is damaged or out of place (" + where + ")";
    case StreamFault::block_too_large:
      return "damaged: " + in_block(outcome.block) +
             "it decodes to more than its frame's block size (it starts " +
             at_byte(outcome.offset) + ")";
    case StreamFault::block_size_mismatch:
      return "damaged: " + in_block(outcome.block) +
             "it decodes to another size than its trailer tells (trailer " +
             at_byte(outcome.offset) + ")";
    case StreamFault::block_check_mismatch:
      return "damaged: " + in_block(outcome.block) + "its decoded bytes fail its check (trailer " +
             at_byte(outcome.offset) + ")";
    case StreamFault::index_mismatch:
      return "damaged: the index does not match the blocks (index " + at_byte(outcome.offset) + ")";
    case StreamFault::bad_end:
      return "damaged: the signature that ends the checked stream is damaged (" + where + ")";
    case StreamFault::data_after_end:
      return "damaged: bytes after the end of a checked stream that are not another one (" + where +
             ")";
    default:
      return std::string("check failed: ") + stream_fault_name(outcome.fault) + " (" + where + ")";
  }
}

// Says why the coding failed, naming the input or the output as the fault lies.
void report_coding_failure(Runtime& run, const CodingOutcome& outcome,
                           const std::string& input_label, const std::string& output_label) {
  switch (outcome.status) {
    case CodingStatus::ok:
      return;
    case CodingStatus::read_failed:
      report_errno(run, input_label, outcome.error);
      return;
    case CodingStatus::write_failed:
      report_errno(run, output_label, outcome.error);
      return;
    case CodingStatus::invalid_stream:
      report(run, input_label,
             "not a valid Korvandel stream (bad token " +
                 (outcome.block != 0 ? "in block " + std::to_string(outcome.block) + " " : "") +
                 at_byte(outcome.offset) + ")");
      return;
    case CodingStatus::check_failed:
      report(run, input_label, check_failure_reason(outcome));
      return;
    case CodingStatus::incomplete:
      report(run, input_label,
             "stream cut short (it ends " + at_byte(outcome.offset) + ", " +
                 (outcome.block != 0
                      ? "inside block " + std::to_string(outcome.block) + ", before its check"
                      : std::string("before the end of its checked stream")) +
                 ")");
      return;
    case CodingStatus::cut_short:
      report(run, input_label,
             "stream cut short (it ends inside the token at byte " +
                 std::to_string(outcome.offset) + ")");
      return;
    case CodingStatus::out_of_memory:
      report(run, input_label, "not enough memory");
      return;
    case CodingStatus::library_fault:
      if (outcome.codec == CodecStatus::workspace_too_small) {
        report(run, input_label,
               "the memory limit (-M) is below what compressing it takes on one thread");
        return;
      }
      report(run, input_label, std::string("coding failed: ") + status_name(outcome.codec));
      return;
  }
}

std::string ratio_text(uint64_t compressed, uint64_t original) {
  char text[32];
  if (original == 0) return "-";
  std::snprintf(text, sizeof text, "%.2f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(original));
  return text;
}

void note_done(Runtime& run, const std::string& input_label, const std::string& output_label,
               const CodingOutcome& outcome) {
  const KorvOptions& options = run.options;
  if (options.mode == Mode::test) {
    const char* checked = !options.check           ? ", not verified"
                          : fully_checked(outcome) ? ", every block checked"
                          : outcome.frames != 0    ? ", some bytes without checks"
                                                   : ", no checks";
    note(run,
         input_label + ": OK (" + std::to_string(outcome.written_bytes) + " bytes" + checked + ")");
  } else if (options.mode == Mode::compress) {
    note(run, input_label + ": " + std::to_string(outcome.read_bytes) + " -> " +
                  std::to_string(outcome.written_bytes) + " bytes (" +
                  ratio_text(outcome.written_bytes, outcome.read_bytes) + ") -> " + output_label);
  } else {
    note(run, input_label + ": " + std::to_string(outcome.read_bytes) + " -> " +
                  std::to_string(outcome.written_bytes) + " bytes -> " + output_label);
  }
}

// `positional`: out_fd is an output file of korv's own, which blocks decoded
// out of order may go into with pwrite. `named` says that the input was
// opened by its name, so that a regular one may be read at any offset.
CodingOutcome code(Runtime& run, const InputFile& input, bool named, int out_fd, bool positional) {
  const KorvOptions& options = run.options;
  CodingSettings settings;
  settings.threads = options.threads;
  settings.block_size = options.block_size;
  settings.memory_limit = options.memory_limit;
  settings.checked = options.check;
  const int in_fd = input.handle.fd;
  if (options.mode == Mode::compress)
    return compress_descriptor(in_fd, out_fd, settings, run.progress);
  if (options.mode == Mode::test) out_fd = -1;
  // A checked file decodes on every core through its index; anything else,
  // and a pipe, as it comes.
  const unsigned threads = options.threads != 0 ? options.threads : usable_cpu_count();
  if (options.check && named && input.regular && threads > 1) {
    CodingOutcome outcome;
    const IndexedOutput output{out_fd, positional && out_fd >= 0};
    if (decompress_indexed_file(in_fd, input.size, output, threads, run.progress, outcome) ==
        IndexedRun::done) {
      return outcome;
    }
  }
  return decompress_descriptor(in_fd, out_fd, settings, run.progress);
}

// One input of --list. True on success.
bool list_input(Runtime& run, const std::string& name, Listing& total) {
  if (name == "-") {
    report(run, "(stdin)", "--list needs a file, not standard input");
    return false;
  }
  InputFile input;
  const OpenOutcome opened = open_input_file(name.c_str(), input, run.options.force);
  if (opened.status != OpenStatus::ok) {
    report(run, name,
           opened.status == OpenStatus::cannot_open     ? std::strerror(opened.error)
           : opened.status == OpenStatus::directory     ? "is a directory -- ignored"
           : opened.status == OpenStatus::symbolic_link ? "is a symbolic link -- ignored"
                                                        : "not a regular file -- ignored");
    return false;
  }
  Listing listing;
  std::vector<ListedBlock> blocks;
  CodingOutcome failure;
  const bool verbose = run.options.verbosity == Verbosity::verbose;
  switch (list_from_index(input.handle.fd, input.size, verbose, listing, blocks, failure)) {
    case IndexListing::listed:
      break;
    case IndexListing::failed:
      report_coding_failure(run, failure, name, name);
      return false;
    case IndexListing::not_indexed: {
      // No index to read: the file is measured, and verified, by decoding it.
      CodingSettings settings;
      start_progress(run.progress,
                     run.options.verbosity != Verbosity::quiet && isatty(STDERR_FILENO) != 0, name,
                     input.size);
      const CodingOutcome outcome =
          decompress_descriptor(input.handle.fd, -1, settings, run.progress);
      clear_progress(run.progress);
      if (outcome.status != CodingStatus::ok) {
        report_coding_failure(run, outcome, name, name);
        return false;
      }
      listing = listing_of_outcome(outcome, input.size);
      break;
    }
  }
  const std::string text = verbose ? list_details(listing, blocks, name) : list_row(listing, name);
  std::fputs(text.c_str(), stdout);
  add_listing(total, listing);
  return true;
}

// Codes `input` into `out_fd` (-1 when testing), clears the progress line
// and says what failed. A regular file that gave more or fewer bytes than it
// told when it was opened (it changed meanwhile, or tells a size it does not
// have, as /proc's files do) is refused as the tool refuses it: its output
// would be that of no state the file was ever in. True on success.
bool code_input(Runtime& run, const InputFile& input, bool named, int out_fd, bool positional,
                const std::string& input_label, const std::string& output_label,
                CodingOutcome& outcome) {
  outcome = code(run, input, named, out_fd, positional);
  clear_progress(run.progress);
  if (outcome.status != CodingStatus::ok) {
    report_coding_failure(run, outcome, input_label, output_label);
    return false;
  }
  if (input.regular && outcome.read_bytes != input.size) {
    report(run, input_label,
           "changed while it was read (" + std::to_string(input.size) + " bytes when opened, " +
               std::to_string(outcome.read_bytes) + " read)");
    return false;
  }
  return true;
}

// Removes a named input once its output is whole and in place, when --rm
// asks for it. True unless the removal failed.
bool remove_input_if_asked(Runtime& run, const std::string& name, InputFile& input,
                           bool from_stdin) {
  if (!run.options.remove_input || from_stdin) return true;
  input.handle.close_now();
  if (::unlink(name.c_str()) != 0) {
    report(run, name, std::string("cannot remove: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// One input, by name ("-": standard input). True on success.
bool process_input(Runtime& run, const std::string& name) {
  const KorvOptions& options = run.options;
  const bool from_stdin = name == "-";
  const std::string input_label = from_stdin ? std::string("(stdin)") : name;

  // The input.
  InputFile input;
  if (from_stdin) {
    if (options.mode != Mode::compress && isatty(STDIN_FILENO) && !options.force) {
      report(run, input_label, "refusing to read compressed data from a terminal (-f forces)");
      return false;
    }
    adopt_input_descriptor(dup(STDIN_FILENO), input);
    if (input.handle.fd < 0) {
      report_errno(run, input_label, errno);
      return false;
    }
  } else {
    // A link is followed only when -f asks for it, as gzip and zstd do: a
    // name in a list of files (korv --rm *) should not code, beside the
    // link, the data of a file elsewhere, nor remove only the link.
    const OpenOutcome opened = open_input_file(name.c_str(), input, options.force);
    if (opened.status == OpenStatus::cannot_open) {
      report_errno(run, input_label, opened.error);
      return false;
    }
    if (opened.status == OpenStatus::symbolic_link) {
      report(run, input_label, "is a symbolic link -- ignored");
      return false;
    }
    if (opened.status == OpenStatus::directory) {
      report(run, input_label, "is a directory -- ignored");
      return false;
    }
    if (opened.status == OpenStatus::not_regular) {
      if (!options.force) {
        report(run, input_label, "not a regular file -- ignored (-f reads it anyway)");
        return false;
      }
      // Asked for: read it as the stream it is, waiting for its data.
      FileHandle handle(::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
      if (handle.fd < 0) {
        report_errno(run, input_label, errno);
        return false;
      }
      adopt_input_descriptor(handle.fd, input);
      handle.fd = -1;
    }
  }

  // The output: standard output, a named file, or none when testing.
  const bool testing = options.mode == Mode::test;
  bool to_stdout = !testing && (options.to_stdout || (from_stdin && !options.has_output_name) ||
                                (options.has_output_name && options.output_name == "-"));
  std::string output_name;
  if (!testing && !to_stdout) {
    if (options.has_output_name) {
      output_name = options.output_name;
    } else if (options.mode == Mode::compress) {
      if (ends_with_suffix(name) && !options.force) {
        report(run, input_label, "already has the .Korvandel suffix -- ignored (-f compresses it)");
        return false;
      }
      output_name = compressed_name_of(name);
    } else {
      output_name = decompressed_name_of(name);
      if (output_name.empty()) {
        report(run, input_label,
               "unknown suffix -- ignored (.Korvandel expected; -o names the output)");
        return false;
      }
    }
  }
  if (to_stdout && options.mode == Mode::compress && isatty(STDOUT_FILENO) && !options.force) {
    report(run, input_label, "refusing to write compressed data to a terminal (-f forces)");
    return false;
  }
  bool into_special = false;
  if (!output_name.empty()) {
    if (!from_stdin && is_same_file(input, output_name.c_str())) {
      report(run, input_label, "input and output are the same file -- ignored");
      return false;
    }
    const PathKind kind = path_kind(output_name.c_str());
    if (kind == PathKind::directory) {
      report(run, output_name, "is a directory -- not overwritten");
      return false;
    }
    if (kind != PathKind::missing && !options.force) {
      report(run, output_name, "already exists -- not overwritten (-f overwrites)");
      return false;
    }
    // A device, FIFO or socket is written into, never replaced by a file.
    into_special = kind == PathKind::special;
  }

  start_progress(run.progress, options.verbosity != Verbosity::quiet && isatty(STDERR_FILENO) != 0,
                 input_label, input.size);
  const std::string output_label = to_stdout ? std::string("(stdout)") : output_name;

  CodingOutcome outcome;
  if (output_name.empty()) {
    if (!code_input(run, input, !from_stdin, testing ? -1 : STDOUT_FILENO, false, input_label,
                    output_label, outcome))
      return false;
    note_done(run, input_label, output_label, outcome);
    return true;
  }

  if (into_special) {
    FileHandle special;
    const SpecialOutcome opened = open_special_output(output_name.c_str(), special);
    if (opened.status == SpecialOpen::failed) {
      report_errno(run, output_name, opened.error);
      return false;
    }
    if (opened.status == SpecialOpen::opened) {
      if (!code_input(run, input, !from_stdin, special.fd, false, input_label, output_label,
                      outcome))
        return false;
      const int closed = special.close_now();
      if (closed != 0) {
        report_errno(run, output_name, closed);
        return false;
      }
      // The input stays, --rm or not, as it does when the output goes to
      // standard output: what went into a device or a pipe is no file that
      // holds the data (a link planted at the output name could lead to
      // /dev/null).
      note_done(run, input_label, output_label, outcome);
      return true;
    }
    // A file took the name since it was looked at: it is replaced like any
    // other, as -f asks.
  }

  OutputFile output;
  const uint32_t mode = from_stdin ? run.new_file_mode : input.mode;
  const int created =
      create_output_file(output_name, mode, output, from_stdin ? nullptr : &input.owner);
  if (created != 0) {
    report_errno(run, output_name, created);
    return false;
  }
  // On failure the temporary file goes with `output`.
  if (!code_input(run, input, !from_stdin, output.handle.fd, true, input_label, output_label,
                  outcome))
    return false;
  const FileTimes times{input.modified_seconds, input.modified_nanoseconds};
  // Without -f, a file that took the name while the output was being written
  // is kept, as one that had it before would have been.
  const int committed = commit_output_file(output, from_stdin ? nullptr : &times,
                                           options.force ? Existing::replace : Existing::keep);
  if (committed == EEXIST && !options.force) {
    report(run, output_name, "already exists -- not overwritten (-f overwrites)");
    return false;
  }
  if (committed != 0) {
    report_errno(run, output_name, committed);
    return false;
  }
  note_done(run, input_label, output_label, outcome);
  // Only now is the output known to be whole, flushed and in place.
  return remove_input_if_asked(run, name, input, from_stdin);
}

uint32_t default_new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint32_t>(0666 & ~mask);
}

}  // namespace

std::string compressed_name_of(const std::string& input_name) {
  return input_name + SUFFIX;
}

std::string decompressed_name_of(const std::string& input_name) {
  if (!ends_with_suffix(input_name)) return std::string();
  return input_name.substr(0, input_name.size() - SUFFIX_LENGTH);
}

int run_korv(int argc, const char* const* argv) {
  KorvOptions options;
  const ParseOutcome parsed = parse_arguments(argc, argv, options);
  switch (parsed.status) {
    case ParseStatus::show_help:
      std::fputs(help_text().c_str(), stdout);
      return EXIT_OK;
    case ParseStatus::show_version:
      std::printf("korv %s (Korvandel library %s)\n", KORVANDEL_VERSION_STRING, version_string());
      return EXIT_OK;
    case ParseStatus::usage_error:
      std::fprintf(stderr, "korv: %s\nTry 'korv --help' for more information.\n",
                   parsed.message.c_str());
      return EXIT_USAGE;
    case ParseStatus::run:
      break;
  }
  // More threads than CPUs to run them on only cost memory, 32 MiB each.
  const unsigned usable = usable_cpu_count();
  const unsigned asked = options.threads;
  if (options.threads > usable) options.threads = usable;
  Runtime run{options, ProgressLine{}, default_new_file_mode()};
  if (asked > usable)
    note(run, "-T" + std::to_string(asked) + ": more threads than CPUs korv may use (" +
                  std::to_string(usable) + "); " +
                  (options.mode == Mode::compress ? "compressing" : "decompressing") + " on " +
                  std::to_string(usable));
  std::vector<std::string> files = options.files;
  if (files.empty()) files.push_back("-");
  bool all_ok = true;
  if (options.mode == Mode::list) {
    Listing total;
    uint64_t listed = 0;
    const bool verbose = options.verbosity == Verbosity::verbose;
    if (!verbose) std::fputs(list_heading().c_str(), stdout);
    for (const std::string& name : files) {
      const bool listed_one = list_input(run, name, total);
      listed += listed_one ? 1 : 0;
      all_ok = listed_one && all_ok;
    }
    if (!verbose && listed > 1) std::fputs(list_total(total, listed).c_str(), stdout);
    return all_ok ? EXIT_OK : EXIT_SOME_FAILED;
  }
  for (const std::string& name : files) all_ok = process_input(run, name) && all_ok;
  return all_ok ? EXIT_OK : EXIT_SOME_FAILED;
}

}  // namespace korvandel::korv
