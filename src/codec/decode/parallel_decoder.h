// What decompress_indexed() (parallel_decoder.cpp) shares with its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_format.h"

namespace korvandel {

// decompress_indexed() reads a block's tokens from its source this many
// bytes at a time: a piece stays in the core's cache while it is decoded,
// where a buffer of the whole block's tokens would not, so the stream's
// bytes pass through memory once, not three times.
inline constexpr size_t INDEXED_READ_PIECE = size_t{256} << 10;

// A piece's room: the piece and the bytes of a token that the piece before
// cut off (at most 8).
inline constexpr size_t INDEXED_PIECE_ROOM = INDEXED_READ_PIECE + 16;

// Small blocks are read ahead through a buffer of this size, so that a run
// of them costs one read, not two per block.
inline constexpr size_t INDEXED_READ_AHEAD = size_t{256} << 10;

// A thread takes a run of consecutive blocks at a time, as many as make
// about this many decoded bytes (at least one block): a block of a few KiB
// then costs no more than its decoding, not a hand-over between threads.
inline constexpr size_t INDEXED_BATCH_BYTES = size_t{1} << 20;

// With SinkOrder::unverified_pieces a block is decoded through a window of
// its last bytes, which every match reaches into, and a chunk beyond it:
// once the chunk is full, its bytes go to the sink and the window's bytes
// move to the room's start. The room's size bounds a thread's memory,
// whatever the block size.
inline constexpr size_t INDEXED_WINDOW = size_t{FAR_WINDOW_SPAN} + 1;
inline constexpr size_t INDEXED_WINDOW_CHUNK = size_t{1} << 20;
inline constexpr size_t INDEXED_WINDOW_ROOM = INDEXED_WINDOW + INDEXED_WINDOW_CHUNK;

// The pieces handed to the sink end, where they can, at a multiple of this
// many bytes of the output, so that a file's pages are written whole.
inline constexpr uint64_t INDEXED_PIECE_ALIGN = 4096;

}  // namespace korvandel
