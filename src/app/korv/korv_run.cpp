#include "korv_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "korv_bench.h"
#include "korv_budget.h"
#include "korv_coding.h"
#include "korv_compressed_data.h"
#include "korv_context.h"
#include "korv_file_list.h"
#include "korv_list.h"
#include "korv_messages.h"
#include "korv_output_dir.h"
#include "korv_parallel.h"
#include "korv_passthrough.h"
#include "korv_pipeline.h"
#include "korv_progress.h"
#include "korv_walk.h"
#include "output_names.h"

namespace korvandel::korv {

namespace {

// Compresses or expands (or, testing, only decodes) `input` into `out_fd`
// as the options say, and says how it went. `own_file`: out_fd is an output
// file of korv's own, new and regular,
// which blocks decoded out of order may go into with pwrite and whose runs
// of zeros may stay holes. `named` says that the input was opened by its
// name, so that a regular one may be read at any offset.
CodingOutcome compress_or_expand(RunContext& run, const InputFile& input, bool named, int out_fd,
                                 bool own_file) {
  const KorvOptions& options = run.options;
  CodingSettings settings;
  settings.threads = options.threads;
  settings.block_size = options.block_size;
  settings.memory_limit = options.memory_limit;
  settings.checked = options.check;
  settings.sparse = own_file && options.sparse != Choice::never;
  const int in_fd = input.handle.fd;
  if (options.mode == Mode::compress) {
    const size_t block = block_size_of(options);
    run.budget = budget_for(options, input.size, input.regular, block, run.memory_cap);
    run.plan = plan_of(run.budget, run.budget.block);
    settings.threads = run.budget.threads;
    settings.block_size = block;
    settings.memory_limit = run.budget.memory_limit;
    settings.level = run.budget.level;
    run.pipeline = pipeline_plan(run.budget, input.size, named && input.regular, block);
    CompressionEnds ends;
    ends.in_fd = in_fd;
    ends.in_size = input.size;
    ends.in_sized = named && input.regular;
    ends.out_fd = out_fd;
    ends.out_in_place = own_file && out_fd >= 0;
    return compress_between(ends, settings, run.progress);
  }
  if (options.mode == Mode::test) out_fd = -1;
  if (run.probed != nullptr) {
    settings.prefix = run.probed->prefix.data();
    settings.prefix_size = run.probed->size;
  }
  // -M bounds a decoding as it bounds a compression: a block held until its
  // check has passed is refused beyond it.
  settings.decode_memory_limit = options.memory_limit;
  // Unverified bytes may go into korv's own temporary file, which a failure
  // removes, and nowhere else.
  settings.unverified_ok = out_fd < 0 || own_file;
  // A checked file decodes on every core through its index; anything else,
  // and a pipe, as it comes.
  const unsigned threads = options.threads != 0 ? options.threads : usable_cpu_count();
  run.indexed_threads = 0;
  if (options.check && named && input.regular && threads > 1) {
    CodingOutcome outcome;
    const IndexedOutput output{out_fd, own_file && out_fd >= 0, settings.sparse};
    unsigned used = 0;
    const DecodeMemory memory{threads, run.memory_cap, options.memory_limit != 0, used};
    if (decompress_indexed_file(in_fd, input.size, output, memory, run.progress, outcome) ==
        IndexedRun::done) {
      run.indexed_threads = used;
      return outcome;
    }
  }
  return decompress_descriptor(in_fd, out_fd, settings, run.progress);
}

// Codes `input` into `out_fd` (-1 when testing), clears the progress line
// and says what failed. A regular file that gave more or fewer bytes than it
// told when it was opened (it changed meanwhile, or tells a size it does not
// have, as /proc's files do) is refused as the tool refuses it: its output
// would be that of no state the file was ever in. True on success.
bool code_and_report(RunContext& run, const InputFile& input, bool named, int out_fd, bool own_file,
                     const std::string& input_label, const std::string& output_label,
                     CodingOutcome& outcome) {
  outcome = compress_or_expand(run, input, named, out_fd, own_file);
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
bool remove_input_if_asked(RunContext& run, const std::string& name, InputFile& input,
                           bool from_stdin) {
  if (!run.options.remove_input || from_stdin) return true;
  input.handle.close_now();
  if (::unlink(name.c_str()) != 0) {
    report(run, name, std::string("cannot remove: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// One input of the command line on its way to its output.
struct InputJob {
  std::string name;         // as given; "-" for standard input
  bool from_stdin = false;  // name is "-"
  bool walked = false;      // found by -r in a folder, where no link is followed
  std::string label;        // for messages: the name, or "(stdin)"
  InputFile input;
};

// Where a job's output goes: nowhere (testing), standard output, or a named
// path, which is either a new file of korv's own or a device, FIFO or
// socket written into.
struct OutputTarget {
  bool to_stdout = false;
  std::string name;  // empty for standard output and when testing
  bool into_special = false;
  std::string label;  // for messages: the name, "(stdout)", or empty when testing
};

// Opens the job's input: standard input (not a terminal, for compressed
// data, unless -f), or the named file, refusing links, folders and, unless
// -f reads them as streams, other non-regular files. True on success.
bool open_input(RunContext& run, InputJob& job) {
  const KorvOptions& options = run.options;
  InputFile& input = job.input;
  if (job.from_stdin) {
    if (options.mode != Mode::compress && isatty(STDIN_FILENO) && !options.force) {
      report(run, job.label, "refusing to read compressed data from a terminal (-f forces)");
      return false;
    }
    adopt_input_descriptor(dup(STDIN_FILENO), input);
    if (input.handle.fd < 0) {
      report_errno(run, job.label, errno);
      return false;
    }
    return true;
  }
  // A link is followed only when -f asks for it, as gzip and zstd do: a name
  // in a list of files (korv --rm *) should not code, beside the link, the
  // data of a file elsewhere, nor remove only the link.
  const OpenOutcome opened = open_input_file(job.name.c_str(), input, options.force && !job.walked);
  switch (opened.status) {
    case OpenStatus::ok:
      return true;
    case OpenStatus::cannot_open:
      report_errno(run, job.label, opened.error);
      return false;
    case OpenStatus::symbolic_link:
      report(run, job.label, "is a symbolic link -- ignored");
      return false;
    case OpenStatus::directory:
      report(run, job.label, "is a directory -- ignored");
      return false;
    case OpenStatus::not_regular:
      break;
  }
  if (!options.force) {
    report(run, job.label, "not a regular file -- ignored (-f reads it anyway)");
    return false;
  }
  // Asked for: read it as the stream it is, waiting for its data.
  FileHandle handle(::open(job.name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (handle.fd < 0) {
    report_errno(run, job.label, errno);
    return false;
  }
  adopt_input_descriptor(handle.fd, input);
  handle.fd = -1;
  return true;
}

// Names the job's output: -o's name, standard output (-c, -o -, a piped
// input), the input's name with the suffix, or without it when expanding;
// nothing when testing. Refuses to compress a name that has the suffix
// (unless -f) and to expand one that lacks it. True on success.
bool name_output(RunContext& run, const InputJob& job, OutputTarget& target) {
  const KorvOptions& options = run.options;
  const bool testing = options.mode == Mode::test;
  target.to_stdout =
      !testing && (options.to_stdout || (job.from_stdin && !options.has_output_name) ||
                   (options.has_output_name && options.output_name == "-"));
  if (!testing && !target.to_stdout) {
    if (options.has_output_name) {
      target.name = options.output_name;
    } else {
      const OutputNaming naming = output_name_for(options, job.name);
      switch (naming.status) {
        case NameStatus::ok:
          break;
        case NameStatus::has_suffix:
          report(run, job.label,
                 "already has the " +
                     std::string(has_compressed_suffix(job.name) ? COMPRESSED_SUFFIX
                                                                 : options.suffix.c_str()) +
                     " suffix -- ignored (-f compresses it)");
          return false;
        case NameStatus::unknown_suffix:
          report(
              run, job.label,
              "unknown suffix -- ignored (" + options.suffix + " expected; -o names the output)");
          return false;
        case NameStatus::leaves_folder:
          report(run, job.label,
                 "its path climbs out with '..' -- not mirrored under " + options.output_dir);
          return false;
      }
      target.name = naming.name;
      if (options.output_dir_kind != OutputDir::beside) {
        if (const int error = make_parent_folders(target.name); error != 0) {
          report(run, target.name, std::string("cannot make its folder: ") + std::strerror(error));
          return false;
        }
      }
    }
  }
  target.label = target.to_stdout ? std::string("(stdout)") : target.name;
  return true;
}

// The refusals before any work: compressed data to a terminal (unless -f),
// an output that is the input itself or a folder, an existing one without
// -f. Notes whether the output is a device, FIFO or socket, which is
// written into and never replaced by a file. True when the job may go on.
bool refuse_unsafe_output(RunContext& run, const InputJob& job, OutputTarget& target) {
  const KorvOptions& options = run.options;
  if (target.to_stdout && options.mode == Mode::compress && isatty(STDOUT_FILENO) &&
      !options.force) {
    report(run, job.label, "refusing to write compressed data to a terminal (-f forces)");
    return false;
  }
  if (target.name.empty()) return true;
  if (!job.from_stdin && is_same_file(job.input, target.name.c_str())) {
    report(run, job.label, "input and output are the same file -- ignored");
    return false;
  }
  const PathKind kind = path_kind(target.name.c_str());
  if (kind == PathKind::directory) {
    report(run, target.name, "is a directory -- not overwritten");
    return false;
  }
  if (kind != PathKind::missing && !options.force) {
    report(run, target.name, "already exists -- not overwritten (-f overwrites)");
    return false;
  }
  target.into_special = kind == PathKind::special;
  return true;
}

// Codes the job to standard output, or, when testing, to nowhere. True on
// success.
bool code_to_stream(RunContext& run, const InputJob& job, const OutputTarget& target) {
  const KorvOptions& options = run.options;
  const int out_fd = options.mode == Mode::test ? -1 : STDOUT_FILENO;
  CodingOutcome outcome;
  // -dcf: what is not a Korvandel stream is copied through, as zcat -f does.
  // A name with the suffix says it is one, whatever its first bytes.
  if (options.mode == Mode::decompress && options.force && target.to_stdout &&
      (job.from_stdin || !has_korv_suffix(options, job.name))) {
    const ProbedInput probed = probe_input(job.input.handle.fd);
    if (probed.verdict == ProbeVerdict::read_failed) {
      clear_progress(run.progress);
      report_errno(run, job.label, probed.error);
      return false;
    }
    if (probed.verdict == ProbeVerdict::not_checked) {
      outcome = copy_through(probed.prefix.data(), probed.size, job.input.handle.fd, out_fd,
                             run.progress);
      clear_progress(run.progress);
      if (outcome.status != CodingStatus::ok) {
        report_coding_failure(run, outcome, job.label, target.label);
        return false;
      }
      note(run, job.label + ": not a Korvandel stream, " + std::to_string(outcome.written_bytes) +
                    " bytes copied through -> " + target.label);
      return true;
    }
    run.probed = &probed;
    const bool coded = code_and_report(run, job.input, !job.from_stdin, out_fd, false, job.label,
                                       target.label, outcome);
    run.probed = nullptr;
    if (!coded) return false;
    note_done(run, job.label, target.label, outcome);
    return true;
  }
  if (!code_and_report(run, job.input, !job.from_stdin, out_fd, false, job.label, target.label,
                       outcome))
    return false;
  note_done(run, job.label, target.label, outcome);
  return true;
}

enum class SpecialRun { done, failed, replaced };

// Codes the job into the device, FIFO or socket at the output name.
// `replaced` when a file took the name since it was looked at: that one is
// replaced like any other, as -f asks.
SpecialRun code_into_special(RunContext& run, const InputJob& job, const OutputTarget& target) {
  FileHandle special;
  const SpecialOutcome opened = open_special_output(target.name.c_str(), special);
  if (opened.status == SpecialOpen::failed) {
    report_errno(run, target.name, opened.error);
    return SpecialRun::failed;
  }
  if (opened.status != SpecialOpen::opened) return SpecialRun::replaced;
  CodingOutcome outcome;
  if (!code_and_report(run, job.input, !job.from_stdin, special.fd, false, job.label, target.label,
                       outcome))
    return SpecialRun::failed;
  const int closed = special.close_now();
  if (closed != 0) {
    report_errno(run, target.name, closed);
    return SpecialRun::failed;
  }
  // The input stays, --rm or not, as it does when the output goes to
  // standard output: what went into a device or a pipe is no file that holds
  // the data (a link planted at the output name could lead to /dev/null).
  note_done(run, job.label, target.label, outcome);
  return SpecialRun::done;
}

// Codes the job into a temporary file beside the output name and commits it
// under that name once it is whole and flushed, with the input's mode,
// owner and times; then removes the input when --rm asks. True on success.
bool code_into_new_file(RunContext& run, InputJob& job, const OutputTarget& target) {
  const KorvOptions& options = run.options;
  OutputFile output;
  const uint32_t mode = job.from_stdin ? run.new_file_mode : job.input.mode;
  // Unnamed where the file system allows, so that a run killed outright
  // leaves no partial output behind.
  const int created =
      create_output_file(target.name, mode, output, job.from_stdin ? nullptr : &job.input.owner,
                         Temporary::unnamed_where_possible);
  if (created != 0) {
    report_errno(run, target.name, created);
    return false;
  }
  // An input that --rm removes next is safe only once its output is on the
  // disk; otherwise only a file the output replaces needs the flush.
  output.flush = options.remove_input ? Flush::always : Flush::where_data_could_be_lost;
  // On failure the temporary file goes with `output`. It is new and korv's
  // own: its zeros may stay holes.
  CodingOutcome outcome;
  if (!code_and_report(run, job.input, !job.from_stdin, output.handle.fd, true, job.label,
                       target.label, outcome))
    return false;
  const FileTimes times{job.input.modified_seconds, job.input.modified_nanoseconds};
  // Without -f, a file that took the name while the output was being written
  // is kept, as one that had it before would have been.
  const int committed = commit_output_file(output, job.from_stdin ? nullptr : &times,
                                           options.force ? Existing::replace : Existing::keep);
  if (committed == EEXIST && !options.force) {
    report(run, target.name, "already exists -- not overwritten (-f overwrites)");
    return false;
  }
  if (committed != 0) {
    report_errno(run, target.name, committed);
    return false;
  }
  note_done(run, job.label, target.label, outcome);
  // Only now is the output known to be whole, flushed and in place.
  return remove_input_if_asked(run, job.name, job.input, job.from_stdin);
}

// --exclude-compressed: a named regular file whose name or data says it is
// compressed already is left alone, with a note under -v. Not a failure:
// it is what was asked for.
bool skip_compressed_data(RunContext& run, const InputJob& job) {
  const KorvOptions& options = run.options;
  if (!options.exclude_compressed || options.mode != Mode::compress || job.from_stdin ||
      !job.input.regular)
    return false;
  const std::string suffix = compressed_format_suffix(job.name);
  if (!suffix.empty()) {
    note(run, job.label + ": compressed already (" + suffix + ") -- skipped");
    return true;
  }
  if (sample_is_incompressible(job.input.handle.fd, job.input.size)) {
    note(run,
         job.label + ": compressed already (a sample of its data does not compress) -- skipped");
    return true;
  }
  return false;
}

// One input, by name ("-": standard input), in its steps: open it, name its
// output, refuse what is unsafe, then code it to a stream, into a device or
// into a new file committed in place. True on success. `walked`: found by
// -r in a folder.
bool process_input(RunContext& run, const std::string& name, bool walked = false) {
  InputJob job;
  job.name = name;
  job.from_stdin = name == "-";
  job.walked = walked;
  job.label = job.from_stdin ? std::string("(stdin)") : name;
  if (!open_input(run, job)) return false;
  if (skip_compressed_data(run, job)) return true;
  OutputTarget target;
  if (!name_output(run, job, target)) return false;
  if (!refuse_unsafe_output(run, job, target)) return false;

  start_progress(run.progress, progress_wanted(run.options), job.label, job.input.size);
  if (target.name.empty()) return code_to_stream(run, job, target);
  if (target.into_special) {
    const SpecialRun special = code_into_special(run, job, target);
    if (special != SpecialRun::replaced) return special == SpecialRun::done;
  }
  return code_into_new_file(run, job, target);
}

uint32_t default_new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint32_t>(0666 & ~mask);
}

}  // namespace

int run_korv(int argc, const char* const* argv) {
  KorvOptions options;
  apply_program_name(argc > 0 ? argv[0] : nullptr, options);
  const ParseOutcome parsed = parse_arguments(argc, argv, options);
  switch (parsed.status) {
    case ParseStatus::show_help:
      std::fputs(help_text().c_str(), stdout);
      return EXIT_OK;
    case ParseStatus::show_version:
      // -qV: the bare version, for scripts that compare it.
      if (options.verbosity == Verbosity::quiet) {
        std::printf("%s\n", KORVANDEL_VERSION_STRING);
      } else {
        std::printf("korv %s (Korvandel library %s)\n", KORVANDEL_VERSION_STRING, version_string());
      }
      return EXIT_OK;
    case ParseStatus::usage_error:
      std::fprintf(stderr, "korv: %s\nTry 'korv --help' for more information.\n",
                   parsed.message.c_str());
      return EXIT_USAGE;
    case ParseStatus::run:
      break;
  }
  apply_environment([](const char* name) -> const char* { return std::getenv(name); }, options);
  for (const std::string& warning : options.warnings) warn(options, warning);
  // The benchmark measures one thread unless asked for more, as zstd -b
  // does: a figure that does not change with the machine's load or cores.
  if (options.benchmark && !options.threads_given) {
    options.threads = 1;
    options.threads_given = true;
  }
  // More threads than CPUs to run them on only cost memory, 32 MiB each.
  const unsigned usable = usable_cpu_count();
  const unsigned asked = options.threads;
  if (options.threads > usable) options.threads = usable;
  RunContext run{options, ProgressLine{}, default_new_file_mode(), 0, CompressionBudget{}, {}};
  run.memory_cap = options.memory_limit != 0 ? options.memory_limit : default_memory_cap();
  if (asked > usable)
    note(run, "-T" + std::to_string(asked) + ": more threads than CPUs korv may use (" +
                  std::to_string(usable) + "); " +
                  (options.mode == Mode::compress ? "compressing" : "decompressing") + " on " +
                  std::to_string(usable));
  if ((options.level != 0 || options.exact) && options.mode == Mode::compress) note_level(run);
  std::vector<std::string> files;
  std::vector<bool> walked;
  bool all_ok = expand_inputs(run, files, walked);
  if (options.has_output_name && files.size() > 1) {
    std::fprintf(stderr,
                 "korv: option '-o' takes a single input, and -r found %zu\n"
                 "Try 'korv --help' for more information.\n",
                 files.size());
    return EXIT_USAGE;
  }
  if (options.benchmark) {
    return run_benchmark(options, files, run.memory_cap) && all_ok ? EXIT_OK : EXIT_SOME_FAILED;
  }
  // Two inputs whose outputs would take one name in the output folder: the
  // second would overwrite the first, or be refused after the first was
  // done. Neither is coded, nor anything else.
  if (std::string first, second, output; find_name_clash(options, files, first, second, output)) {
    std::fprintf(stderr, "korv: %s and %s would both be written to %s -- nothing done\n",
                 first.c_str(), second.c_str(), output.c_str());
    return EXIT_SOME_FAILED;
  }
  if (options.mode == Mode::list)
    return list_files(run, files) && all_ok ? EXIT_OK : EXIT_SOME_FAILED;
  for (size_t i = 0; i < files.size(); ++i)
    all_ok = process_input(run, files[i], walked[i]) && all_ok;
  return all_ok ? EXIT_OK : EXIT_SOME_FAILED;
}

}  // namespace korvandel::korv
