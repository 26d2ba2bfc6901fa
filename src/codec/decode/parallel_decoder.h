// What decompress_indexed() (parallel_decoder.cpp) shares with its tests.
#pragma once

#include <cstddef>

namespace korvandel {

// decompress_indexed() reads a block's tokens from its source this many
// bytes at a time: a piece stays in the core's cache while it is decoded,
// where a buffer of the whole block's tokens would not, so the stream's
// bytes pass through memory once, not three times.
inline constexpr size_t INDEXED_READ_PIECE = size_t{256} << 10;

// A piece's room: the piece and the bytes of a token that the piece before
// cut off (at most 8).
inline constexpr size_t INDEXED_PIECE_ROOM = INDEXED_READ_PIECE + 16;

}  // namespace korvandel
