/*
 * Writes to standard error what a run has to say about its inputs. Errors go through report at any
 * verbosity, notes appear only when verbose, and warnings and the remark on growth appear unless
 * quiet. Messages that take the RunContext clear the progress line before they print. A finished
 * coding ends in one of two places: report_coding_failure turns its CodingOutcome into a reason,
 * or note_done tells its sizes, with the details and the growth before them.
 */
#include "korv_messages.h"

#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <cstdio>
#include <cstring>

namespace korvandel::korv {

// The progress line: on a terminal unless -q or --no-progress, anywhere
// with --progress.
bool progress_wanted(const KorvOptions& options) {
  // An explicit choice wins over both tests below: --progress draws the line even with -q or into
  // a pipe.
  if (options.progress != Choice::automatic) return options.progress == Choice::always;
  return options.verbosity != Verbosity::quiet && isatty(STDERR_FILENO) != 0;
}

// A warning: said unless -q.
void warn(const KorvOptions& options, const std::string& text) {
  // Takes the options alone and so cannot clear a progress line; while one is drawn, report or
  // note is the one to use.
  if (options.verbosity != Verbosity::quiet) std::fprintf(stderr, "korv: %s\n", text.c_str());
}

namespace {

// Even the largest uint64_t gives 20 characters, "17592186044416.0 MiB", which fit the buffer.
std::string mib_text(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

// Does not look at the verbosity, so errors are said with -q too. It returns nothing: the caller
// has to carry the failure on to the run's result.
void report(RunContext& run, const std::string& name, const std::string& reason) {
  clear_progress(run.progress);
  std::fprintf(stderr, "korv: %s: %s\n", name.c_str(), reason.c_str());
}

// Takes the errno its caller saved at the failed call, since calls made in between may have
// changed the global one.
void report_errno(RunContext& run, const std::string& name, int error) {
  report(run, name, std::strerror(error));
}

void note(RunContext& run, const std::string& text) {
  if (run.options.verbosity != Verbosity::verbose) return;
  clear_progress(run.progress);
  std::fprintf(stderr, "korv: %s\n", text.c_str());
}

namespace {

std::string at_byte(uint64_t offset) {
  return "at byte " + std::to_string(offset);
}

// Ends in a comma and a space so that at_byte can follow: block 3 and offset 120 read "block 3, at
// byte 120". Outside every block it adds nothing.
std::string in_block(uint64_t block) {
  return block != 0 ? "block " + std::to_string(block) + ", " : std::string();
}

// What a checked stream's checks found, and where: the block (1 for the
// stream's first) and the stream offset.
std::string check_failure_reason(const CodingOutcome& outcome) {
  const std::string where = in_block(outcome.block) + at_byte(outcome.offset);
  // What the offset points at depends on the fault, a block's start, its trailer or the index for
  // instance, so each case says it in its own words.
  switch (outcome.fault) {
    case StreamFault::stray_no_op:
      return "damaged: no-op bytes outside a checked stream's framing (" + where +
             "), such as zeroed data (--no-check decodes it anyway)";
    case StreamFault::bad_header:
      return "damaged: the header of a checked stream is damaged (" + where + ")";
    case StreamFault::unsupported:
      return "cannot be verified: the checked stream's header (" + where +
             ") asks for a version, check or block size this korv does not know";
    // The block number splits this fault in two: with one, that block's trailer is at fault; with
    // 0, a record that belongs to no block.
    case StreamFault::bad_record:
      return outcome.block != 0
                 ? "damaged: " + in_block(outcome.block) + "its trailer is damaged or missing (" +
                       at_byte(outcome.offset) + ")"
                 : "damaged: a record of the framing is damaged or out of place (" + where + ")";
    // Here the offset is the block's start, while the two cases after it give the trailer's.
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
    // A fault without a case above still gets a message, under the library's own name for it.
    default:
      return std::string("check failed: ") + stream_fault_name(outcome.fault) + " (" + where + ")";
  }
}

}  // namespace

// Says why the coding failed, naming the input or the output as the fault lies.
void report_coding_failure(RunContext& run, const CodingOutcome& outcome,
                           const std::string& input_label, const std::string& output_label) {
  // There is no default, so a compiler that warns about unhandled enumerators points here when a
  // status is added. The output's label is used for write_failed alone; every other failure is put
  // down to the input.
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
      // Block 3 and offset 120 give "bad token in block 3 at byte 120"; a bare stream, whose block
      // is 0, gives "bad token at byte 120".
      report(run, input_label,
             "not a valid Korvandel stream (bad token " +
                 (outcome.block != 0 ? "in block " + std::to_string(outcome.block) + " " : "") +
                 at_byte(outcome.offset) + ")");
      return;
    case CodingStatus::check_failed:
      report(run, input_label, check_failure_reason(outcome));
      return;
    // The offset is where the stream ends. A block number means that it ended inside that block,
    // whose check was therefore not reached.
    case CodingStatus::incomplete:
      report(run, input_label,
             "stream cut short (it ends " + at_byte(outcome.offset) + ", " +
                 (outcome.block != 0
                      ? "inside block " + std::to_string(outcome.block) + ", before its check"
                      : std::string("before the end of its checked stream")) +
                 ")");
      return;
    // Here the offset is where the unfinished token starts, not the end of the stream as for
    // incomplete, so the two sentences must not be merged.
    case CodingStatus::cut_short:
      report(run, input_label,
             "stream cut short (it ends inside the token at byte " +
                 std::to_string(outcome.offset) + ")");
      return;
    case CodingStatus::out_of_memory:
      report(run, input_label, "not enough memory");
      return;
    case CodingStatus::memory_limit:
      report(run, input_label,
             "the memory limit (-M) is below what decompressing it takes on one thread");
      return;
    case CodingStatus::library_fault:
      // When compressing, too low a limit arrives as this library status and not as memory_limit,
      // which belongs to decoding. It gets the same kind of advice instead of the library's bare
      // status name.
      if (outcome.codec == CodecStatus::workspace_too_small) {
        report(run, input_label,
               "the memory limit (-M) is below what compressing it takes on one thread");
        return;
      }
      report(run, input_label, std::string("coding failed: ") + status_name(outcome.codec));
      return;
  }
}

namespace {

// Compressed over original, the other way round from the ratio of --list: 250 bytes made from 1000
// are "25.00%" here and "4.000" there. An empty original would divide by zero.
std::string ratio_text(uint64_t compressed, uint64_t original) {
  char text[32];
  if (original == 0) return "-";
  std::snprintf(text, sizeof text, "%.2f%%",
                100.0 * static_cast<double>(compressed) / static_cast<double>(original));
  return text;
}

// -vv: what a file's coding took.
void note_details(RunContext& run, const std::string& input_label, const CodingOutcome& outcome) {
  const KorvOptions& options = run.options;
  // The text still goes out through note, so the details need the verbose level as well as this
  // flag.
  if (!options.details) return;
  // Budget, plan and pipeline in `run` describe the last compression, so this has to be called
  // before the next input replaces them.
  if (options.mode == Mode::compress) {
    const size_t block = run.budget.block;
    // Rounds up, as the last block may be short: 2500 bytes in blocks of 1000 give (2500 + 999) /
    // 1000 = 3. A block size of 0 would divide by zero and counts as no blocks.
    const uint64_t blocks =
        block == 0 ? 0 : (outcome.read_bytes + block - 1) / static_cast<uint64_t>(block);
    // The pipeline's memory does not include KORV_OWN_MEMORY, so it is added before the figure is
    // set beside the budget.
    note(run, input_label + ": level " + std::to_string(run.plan.level) + " (" + run.plan.method +
                  "), " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
                  " of up to " + std::to_string(block) + " bytes, " +
                  std::to_string(run.pipeline.jobs) + " at once, " +
                  std::to_string(run.pipeline.threads) +
                  (run.pipeline.threads == 1 ? " thread" : " threads") + ", " +
                  mib_text(run.pipeline.memory + KORV_OWN_MEMORY) + " of memory at most (budget " +
                  mib_text(run.budget.memory) + (run.budget.hard ? ", -M" : "") + ")");
    return;
  }
  std::string text = input_label + ": " + std::to_string(outcome.read_bytes) + " stream bytes";
  if (outcome.blocks != 0)
    text += ", " + std::to_string(outcome.blocks) +
            (outcome.blocks == 1 ? " checked block" : " checked blocks");
  text += run.indexed_threads != 0
              ? " decoded through the index on up to " + std::to_string(run.indexed_threads) +
                    (run.indexed_threads == 1 ? " thread" : " threads")
              : " in pieces of up to 1 MiB, 1 thread";
  // Testing writes no output that could have holes, so it says nothing of them.
  if (options.mode == Mode::decompress)
    text += ", " + std::to_string(outcome.hole_bytes) + " bytes left as holes";
  note(run, text);
}

// A compression that made the data larger says so, unless -q: the format has
// no stored form, so data compressed already grows. Once a file, with what
// would avoid it: --no-check for a small file, whose growth is mostly the
// checks' fixed cost, --exclude-compressed for data compressed already.
void note_growth(RunContext& run, const std::string& input_label, const CodingOutcome& outcome) {
  // An empty input has no data to grow: its output is the framing alone.
  if (run.options.verbosity == Verbosity::quiet || outcome.read_bytes == 0 ||
      outcome.written_bytes <= outcome.read_bytes)
    return;
  // Cannot wrap: the return above has taken every output that is no larger than its input.
  const uint64_t growth = outcome.written_bytes - outcome.read_bytes;
  // The checks' own bytes: a frame's, and a block's for each block.
  const uint64_t block = run.budget.block != 0 ? run.budget.block : outcome.read_bytes;
  // The divisor is not 0: without a budgeted block the whole input counts as one block, and an
  // empty input has already returned. The division rounds up, so a short last block pays for its
  // check too.
  const uint64_t framing =
      !run.options.check ? 0
                         : CHECKED_FRAME_OVERHEAD +
                               CHECKED_BLOCK_OVERHEAD * ((outcome.read_bytes + block - 1) / block);
  char share[32];
  std::snprintf(share, sizeof share, "+%.1f%%",
                100.0 * static_cast<double>(growth) / static_cast<double>(outcome.read_bytes));
  // The checks are blamed when their bytes make up at least half the growth. With 40 bytes of
  // framing, a growth of 60 is put down to them (80 >= 60) and a growth of 1000 to the data (80 <
  // 1000). With --no-check the framing is 0 and the growth at least 1, so that option is not
  // suggested to someone who already gave it.
  std::string text = input_label + ": the output is larger than the input (" +
                     std::to_string(outcome.read_bytes) + " -> " +
                     std::to_string(outcome.written_bytes) + " bytes, " + share;
  // Mostly the framing's own bytes (a small file), or the data's.
  text += framing * 2 >= growth
              ? "), mostly the checks' fixed cost (--no-check leaves them out)"
              : "): its data may be compressed already (--exclude-compressed leaves such files "
                "alone)";
  clear_progress(run.progress);
  // Printed directly because note speaks only when verbose, and this is meant for the normal level
  // too.
  std::fprintf(stderr, "korv: %s\n", text.c_str());
}

}  // namespace

void note_done(RunContext& run, const std::string& input_label, const std::string& output_label,
               const CodingOutcome& outcome) {
  // Details and growth come first, so the line with the result is the last one said about a file.
  note_details(run, input_label, outcome);
  if (run.options.mode == Mode::compress) note_growth(run, input_label, outcome);
  const KorvOptions& options = run.options;
  if (options.mode == Mode::test) {
    // The option is asked first: a run told not to verify must not claim checks, whatever its
    // counts say. After that, frames without full cover mean that some bytes passed unchecked, and
    // no frames mean a bare stream.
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

// -v with a level asked for (on the command line or from KORV_CLEVEL): the
// encoder the library runs at it, in its own words, so that what is said
// follows the library's levels.
void note_level(RunContext& run) {
  CompressOptions at_level;
  // What is printed below is the level the plan comes back with, not this number as it was asked
  // for.
  at_level.level = library_level(run.options);
  const CompressPlan plan = compress_plan(0, at_level);
  // Asked for comparison only. If the two plans differ in level but name the same method, the line
  // adds the exact level's number and says that the stream is the same. The methods are C strings,
  // so strcmp compares their text where == would compare addresses.
  CompressOptions exact;
  exact.level = EXACT_LEVEL;
  const CompressPlan usual = compress_plan(0, exact);
  std::string text = "level " + std::to_string(plan.level) + ": the " + plan.method + " encoder";
  // A level named as the exact ladder's gives its stream.
  if (plan.level != usual.level && std::strcmp(plan.method, usual.method) == 0)
    text += " of level " + std::to_string(usual.level) + ", the same stream";
  note(run, text);
}

}  // namespace korvandel::korv
