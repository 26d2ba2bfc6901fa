// korv's decompression of a checked file on several threads: the file's
// blocks found through its index and decoded by the library's
// decompress_indexed(), each block written once its check has passed:
// with pwrite to an output file of korv's own, in order to anything else.
#pragma once

#include <korvandel/korvandel.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

#include "korv_coding.h"
#include "korv_progress.h"

namespace korvandel::korv {

// The index korv keeps in memory to decode or list a file through it: a
// frame's blocks (24 bytes each) and every frame (40 bytes each). A file
// with more, which no writer of this library makes short of petabytes, is
// decoded as it comes, in memory that does not grow with it.
inline constexpr uint64_t MAX_FRAMES_HELD = uint64_t{1} << 20;
inline constexpr uint64_t MAX_BLOCKS_HELD = uint64_t{1} << 22;

// A file read at any offset from any thread (pread), as the library's
// StreamSource.
struct FileSource {
  int fd;
  std::atomic<int> error{0};  // the first failed read's errno; EIO for a file that ended early
};

StreamSource stream_source(FileSource& file);

// What a failed library call over a file says, as korv's outcome: the read's
// or the write's errno for a failed callback, what failed and where for
// damage (blocks counted from the file's first, `blocks_before` being those
// of the frames before the call's).
void note_library_failure(CodecStatus status, const CheckReport& report, uint64_t blocks_before,
                          int read_error, int write_error, CodingOutcome& outcome);

// A file's frames as its index tells them, first frame first.
struct FileFrames {
  StreamIndex whole;
  std::vector<FrameIndex> frames;
};

enum class FramesFound {
  found,        // every frame, the file checked from its first byte
  not_indexed,  // no index to go by: a bare stream, a cut or damaged end, or
                // more frames or blocks than korv holds
  failed,       // `failure` says why (a read failed, a frame is damaged)
};

// Reads the frames of the regular file `file` of `size` bytes from its end.
// Without `frames_read`, a file of one frame gets only what the stream's
// index tells of it (its offset, size, blocks and sizes; block_size 0),
// for a caller that reads the frame's index itself.
FramesFound find_frames(FileSource& file, uint64_t size, FileFrames& found, CodingOutcome& failure,
                        bool frames_read = true);

enum class IndexedRun {
  done,         // the outcome tells how it went
  not_indexed,  // the file does not end with checked frames from its first byte:
                // decode it as it comes
};

struct IndexedOutput {
  int fd;           // -1 when only testing
  bool positional;  // a regular file of korv's own: blocks go in with pwrite
  bool sparse;      // and, positional, its runs of zeros stay holes
};

// The memory the index reader takes beside the entries it gives: it reads a
// frame's index whole, 64 bytes per block.
inline constexpr uint64_t READ_INDEX_ENTRY_MEMORY = 64;

// What korv's decoding takes beside the library's rooms and the index: its
// code, the standard library, the progress line.
inline constexpr uint64_t KORV_DECODE_OWN_MEMORY = uint64_t{8} << 20;

// The memory and threads a decoding through the index gets.
struct DecodeMemory {
  unsigned threads;        // asked for (0: every usable CPU)
  size_t cap;              // korv's memory in all: -M, or the default cap
  bool hard;               // -M: refuse a file that does not fit on one thread
  unsigned& used_threads;  // the most threads a frame was decoded on
};

// Decodes the regular file `in_fd` of `size` bytes through its index into
// `output`, on as many threads as `memory` gives; a sparse output is given
// its full size at the end.
IndexedRun decompress_indexed_file(int in_fd, uint64_t size, const IndexedOutput& output,
                                   const DecodeMemory& memory, ProgressLine& progress,
                                   CodingOutcome& outcome);

}  // namespace korvandel::korv
