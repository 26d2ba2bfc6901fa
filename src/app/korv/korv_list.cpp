/*
 * Prints what compressed files hold, a row or a detailed text for each, and sums them into totals.
 * Each file is first tried through its index; when that answers not_indexed, the file is decoded
 * without output and the outcome is turned into the same Listing, so the text functions serve both
 * paths. A file that fails is reported on standard error and adds nothing to the totals. The rest
 * of the files are still listed, and the failure shows in the final result.
 */
#include "korv_list.h"

#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "korv_messages.h"
#include "korv_parallel.h"

namespace korvandel::korv {

namespace {

// The attribute lets the compiler check the arguments against the pattern, as it does for printf;
// the widths of the integer arguments depend on it.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// Sizes as zstd -l shows them: bytes, then KiB, MiB, GiB, TiB with one decimal.
std::string human(uint64_t bytes) {
  // The first division below already gives KiB, so the names start there and unit 0 is KiB:
  // 1572864 bytes become 1536.0, then 1.5 with unit 1, "1.5 MiB". The loop's bound stops at the
  // last name, so still larger sizes stay in PiB.
  static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return format("%" PRIu64 " B", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
    value /= 1024.0;
    ++unit;
  }
  return format("%.1f %s", value, UNITS[unit]);
}

// Decoded size over stream size, so 4.000 means that the file takes a quarter of its data's space.
// An empty file would divide by zero and gets a dash.
std::string ratio(const Listing& listing) {
  if (listing.stream_size == 0) return "-";
  return format(
      "%.3f", static_cast<double>(listing.decoded_size) / static_cast<double>(listing.stream_size));
}

// Frames without `checked` mean that some decoded bytes lay outside every check, hence "partial".
std::string check_name(const Listing& listing) {
  if (listing.frames == 0) return "none";
  return listing.checked ? "XXH3-32" : "partial";
}

// An unknown count shows as a dash, so that a bare stream is not taken for a checked one with 0
// blocks.
std::string count(uint64_t value, bool known) {
  return known ? format("%" PRIu64, value) : std::string("-");
}

// ", framing version 2", or "versions 1 to 2" for frames of both.
std::string versions(const Listing& listing) {
  if (listing.lowest_version == 0) return "";
  if (listing.highest_version == listing.lowest_version)
    return format(", framing version %" PRIu32, listing.lowest_version);
  // This pair comes from listing_of_outcome when it decoded several frames: the first one's
  // version was read, the others' were not.
  if (listing.highest_version == 0)
    return format(", framing version %" PRIu32 " first", listing.lowest_version);
  return format(", framing versions %" PRIu32 " to %" PRIu32, listing.lowest_version,
                listing.highest_version);
}

}  // namespace

// Works in up to two passes. The first folds every frame into the sums of `listing`; the second,
// for -v alone, reads each frame's blocks. On not_indexed nothing has been added to `blocks`, but
// `listing` may already hold sums, so the caller has to replace it. On failed, `blocks` may hold
// the rows of earlier frames.
IndexListing list_from_index(int fd, uint64_t size, bool with_blocks, Listing& listing,
                             std::vector<ListedBlock>& blocks, CodingOutcome& failure,
                             uint64_t memory_cap) {
  FileSource file{fd};
  const StreamSource source = stream_source(file);
  // The frames one at a time, from the end back: the listing needs only
  // their sums, whatever their number.
  StreamIndex whole{};
  // The callback folds frames into what is already there, so the listing must start from its
  // defaults.
  listing = Listing{};
  auto take_frame = [](void* context, const FrameIndex& frame) {
    Listing& sums = *static_cast<Listing*>(context);
    // The largest block there is: the header of the second version tells
    // only a power of two at least as large.
    sums.block_size = std::max(sums.block_size, frame.largest_block);
    // 0 means that no frame has been seen, and a plain minimum would keep it. Frames of versions 2
    // and then 1 take the lowest from 0 to 2 to 1.
    sums.lowest_version =
        sums.lowest_version == 0 ? frame.version : std::min(sums.lowest_version, frame.version);
    sums.highest_version = std::max(sums.highest_version, frame.version);
  };
  switch (walk_frames(file, size, whole, take_frame, &listing, failure)) {
    case FramesFound::found:
      break;
    case FramesFound::not_indexed:
      return IndexListing::not_indexed;
    case FramesFound::failed:
      return IndexListing::failed;
  }
  listing.frames = whole.frames;
  listing.blocks = whole.blocks;
  listing.stream_size = size;
  listing.decoded_size = whole.decoded_size;
  listing.checked = true;
  listing.indexed = true;
  // Without -v the sums are enough, and `blocks` stays empty.
  if (!with_blocks) return IndexListing::listed;
  // -v's rows, each frame's blocks read again, first frame first: within
  // the memory cap, with the frames held to go through them in order, or
  // counted by decoding instead.
  if (whole.blocks > MAX_BLOCKS_HELD || whole.frames > MAX_FRAMES_HELD ||
      whole.blocks * LISTED_BLOCK_MEMORY + whole.frames * sizeof(FrameIndex) > memory_cap)
    return IndexListing::not_indexed;
  FileFrames found;
  switch (find_frames(file, size, found, failure)) {
    case FramesFound::found:
      break;
    case FramesFound::not_indexed:
      return IndexListing::not_indexed;
    case FramesFound::failed:
      return IndexListing::failed;
  }
  std::vector<IndexedBlock> frame_blocks;
  // The decoded size of the frames already gone through. A frame's index counts decoded offsets
  // from the frame's own start, so with frames of 1000 and 500 decoded bytes, the second one's
  // first block, at 0 in its frame, is listed at 1000.
  uint64_t base = 0;
  CheckReport report{StreamFault::none, 0, NO_STREAM_FAULT};
  for (const FrameIndex& frame : found.frames) {
    // One buffer serves all frames in turn, resized to each frame's count of blocks, which is also
    // the capacity given to the reader.
    frame_blocks.resize(static_cast<size_t>(frame.blocks));
    FrameIndex again{};
    // The position passed is the frame's end, since its index is read from there back.
    const CodecResult r = read_frame_index(source, frame.frame_offset + frame.frame_size, &again,
                                           frame_blocks.data(), frame_blocks.size(), &report);
    if (r.status != CodecStatus::ok) {
      note_library_failure(r.status, report, 0, file.error.load(), 0, failure);
      return IndexListing::failed;
    }
    for (const IndexedBlock& block : frame_blocks) {
      // The size before the push gives the number, so blocks count from 1 and run on from one
      // frame to the next.
      blocks.push_back(ListedBlock{blocks.size() + 1, block.stream_offset, block.stream_size,
                                   base + block.decoded_offset, block.decoded_size});
    }
    base += frame.decoded_size;
  }
  return IndexListing::listed;
}

// Leaves `indexed` false and block_size 0, so list_details takes one of its texts that name no
// block size.
Listing listing_of_outcome(const CodingOutcome& outcome, uint64_t stream_size, const uint8_t* head,
                           size_t head_size) {
  Listing listing;
  listing.frames = outcome.frames;
  listing.blocks = outcome.blocks;
  listing.stream_size = stream_size;
  // A run without output still counts its decoded bytes in written_bytes.
  listing.decoded_size = outcome.written_bytes;
  listing.checked = fully_checked(outcome);
  // Only the first frame's version is known without the index; a file of
  // one frame (the one-block files, which need no index) has no other.
  if (listing.checked) {
    // With two frames, the first of version 1, lowest becomes 1 and highest stays 0, which
    // versions() prints as "framing version 1 first".
    listing.lowest_version = checked_stream_version(head, head_size);
    listing.highest_version = listing.frames == 1 ? listing.lowest_version : 0;
  }
  return listing;
}

// The column widths are repeated in list_row and list_total; a change to one has to go into all
// three, or the columns no longer line up.
std::string list_heading() {
  return format("%6s  %6s  %10s  %12s  %6s  %-7s  %s\n", "Frames", "Blocks", "Compressed",
                "Uncompressed", "Ratio", "Check", "Filename");
}

std::string list_row(const Listing& listing, const std::string& name) {
  const bool framed = listing.frames != 0;
  return format("%6s  %6s  %10s  %12s  %6s  %-7s  %s\n", count(listing.frames, framed).c_str(),
                count(listing.blocks, framed).c_str(), human(listing.stream_size).c_str(),
                human(listing.decoded_size).c_str(), ratio(listing).c_str(),
                check_name(listing).c_str(), name.c_str());
}

// The ratio comes from the summed sizes and is no mean of the rows: 900 bytes from 100 and 300
// from 300 give 1200 / 400 = 3.000, not 5.000. The check column stays empty, as the files may
// differ in it.
std::string list_total(const Listing& total, uint64_t files) {
  return format("%6" PRIu64 "  %6" PRIu64 "  %10s  %12s  %6s  %-7s  %" PRIu64 " files\n",
                total.frames, total.blocks, human(total.stream_size).c_str(),
                human(total.decoded_size).c_str(), ratio(total).c_str(), "", files);
}

std::string list_details(const Listing& listing, const std::vector<ListedBlock>& blocks,
                         const std::string& name) {
  std::string text;
  // Bare streams must be sorted out first: they are neither indexed nor checked, so the next
  // branch would take them for frames after unchecked bytes.
  if (listing.frames == 0) {
    text = name + ": bare stream, no checks (measured by decoding it)\n";
  } else if (!listing.indexed && !listing.checked) {
    text = name + format(": %" PRIu64 " checked frames after bytes without checks, %" PRIu64
                         " blocks verified (measured by decoding it)\n",
                         listing.frames, listing.blocks);
  } else if (!listing.indexed) {
    // Frames of one block have no index: such a file is read from its start.
    text = name + format(": checked stream, %" PRIu64 " frame%s, %" PRIu64
                         " block%s, check XXH3-32%s (measured by decoding it)\n",
                         listing.frames, listing.frames == 1 ? "" : "s", listing.blocks,
                         listing.blocks == 1 ? "" : "s", versions(listing).c_str());
  } else {
    text = name + format(": checked stream, %" PRIu64 " frame%s, %" PRIu64
                         " block%s of at most %" PRIu32 " bytes, check XXH3-32%s\n",
                         listing.frames, listing.frames == 1 ? "" : "s", listing.blocks,
                         listing.blocks == 1 ? "" : "s", listing.block_size,
                         versions(listing).c_str());
    // An index without blocks gets no table heading.
    if (!blocks.empty()) {
      text += format("  %8s  %15s  %12s  %15s  %12s\n", "block", "stream offset", "stream size",
                     "decoded offset", "decoded size");
    }
    for (const ListedBlock& block : blocks) {
      text += format("  %8" PRIu64 "  %15" PRIu64 "  %12" PRIu64 "  %15" PRIu64 "  %12" PRIu64 "\n",
                     block.number, block.stream_offset, block.stream_size, block.decoded_offset,
                     block.decoded_size);
    }
  }
  text += format("  %" PRIu64 " stream bytes, %" PRIu64 " decoded bytes, ratio %s\n",
                 listing.stream_size, listing.decoded_size, ratio(listing).c_str());
  return text;
}

// Adds up the sums alone. Flags, versions and block size are left out, since the totals' row
// prints none of them.
void add_listing(Listing& total, const Listing& listing) {
  total.frames += listing.frames;
  total.blocks += listing.blocks;
  total.stream_size += listing.stream_size;
  total.decoded_size += listing.decoded_size;
}

// One input of --list. True on success.
bool list_input(RunContext& run, const std::string& name, Listing& total) {
  if (name == "-") {
    report(run, "(stdin)", "--list needs a file, not standard input");
    return false;
  }
  InputFile input;
  const OpenOutcome opened = open_input_file(name.c_str(), input, run.options.force);
  if (opened.status != OpenStatus::ok) {
    // Only cannot_open carries an errno worth printing; the other outcomes are refusals with words
    // of their own.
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
  switch (list_from_index(input.handle.fd, input.size, verbose, listing, blocks, failure,
                          run.memory_cap)) {
    case IndexListing::listed:
      break;
    case IndexListing::failed:
      report_coding_failure(run, failure, name, name);
      return false;
    case IndexListing::not_indexed: {
      // No index to read: the file is measured, and verified, by decoding it,
      // within -M, holding nothing for its checks since nothing is written.
      CodingSettings settings;
      // This is -M as given, where 0 means no limit. The index path above is held to
      // run.memory_cap instead, which has a default. settings.checked keeps its default of true,
      // so the decoding verifies what it measures.
      settings.decode_memory_limit = run.options.memory_limit;
      settings.unverified_ok = true;
      start_progress(run.progress, progress_wanted(run.options), name, input.size);
      const CodingOutcome outcome =
          decompress_descriptor(input.handle.fd, -1, settings, run.progress);
      // Cleared before the row goes out, as standard output may be the same terminal.
      clear_progress(run.progress);
      if (outcome.status != CodingStatus::ok) {
        report_coding_failure(run, outcome, name, name);
        return false;
      }
      uint8_t head[20];
      int error = 0;
      // Read at offset 0 explicitly, because decoding has moved the file's position. A failure
      // here does not fail the listing: the head then counts as 0 bytes.
      const int64_t got = read_up_to_at(input.handle.fd, head, sizeof head, 0, error);
      // Replaces the whole listing, including sums that list_from_index may have left in it.
      listing =
          listing_of_outcome(outcome, input.size, head, got > 0 ? static_cast<size_t>(got) : 0);
      break;
    }
  }
  // After a decoding `blocks` is empty, so -v then prints no block rows.
  const std::string text = verbose ? list_details(listing, blocks, name) : list_row(listing, name);
  std::fputs(text.c_str(), stdout);
  add_listing(total, listing);
  return true;
}

bool list_files(RunContext& run, const std::vector<std::string>& files) {
  Listing total;
  uint64_t listed = 0;
  bool all_ok = true;
  const bool verbose = run.options.verbosity == Verbosity::verbose;
  if (!verbose) std::fputs(list_heading().c_str(), stdout);
  for (const std::string& name : files) {
    // Called before all_ok is looked at, so an earlier failure does not keep later files from
    // being listed.
    const bool listed_one = list_input(run, name, total);
    listed += listed_one ? 1 : 0;
    all_ok = listed_one && all_ok;
  }
  // Counts the files listed, not the names given: of three names with one success, no totals' row
  // appears.
  if (!verbose && listed > 1) std::fputs(list_total(total, listed).c_str(), stdout);
  return all_ok;
}

}  // namespace korvandel::korv
