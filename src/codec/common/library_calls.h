// The library's entry points behind the C interface (c_api.cpp), under
// names of their own: the C++ face of <korvandel/korvandel.hpp> takes the
// public names for its inline calls, so a program that links the static
// archive and includes the face gets one definition of each. Each call does
// what the C call of the same name says in <korvandel/korvandel.h>; the C
// layer turns its records into these and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"

namespace korvandel::detail {

unsigned version_number();
const char* version_string();

unsigned usable_cpu_count();

const char* status_name(CodecStatus status);

// The worst case is one header byte for each 7 literals, so the stream takes at most input_size +
// ceil(input_size / 7) bytes: 115 for an input of 100.
CodecResult compress(const void* input, size_t input_size, void* output, size_t output_capacity);

size_t compress_workspace_size(size_t input_size);

CodecResult compress_with_workspace(const void* input, size_t input_size, void* output,
                                    size_t output_capacity, void* workspace, size_t workspace_size);

CodecResult compress_with_options(const void* input, size_t input_size, void* output,
                                  size_t output_capacity, const CompressOptions& options);

size_t compress_options_workspace_size(size_t input_size, unsigned threads);

size_t compress_options_workspace_size(size_t input_size, unsigned threads, int level);

CompressPlan compress_plan(size_t input_size, const CompressOptions& options);

CodecResult decompress(const void* stream, size_t stream_size, void* output,
                       size_t output_capacity);

// A bare stream has no header to hold its decoded size, so the size comes from adding up what the
// tokens produce: 7 bytes for a 0x38 literal header, 8 for a 0xFB match. The cost therefore grows
// with the stream.
CodecResult decompressed_size(const void* stream, size_t stream_size);

size_t stream_decoder_size();

StreamDecoder* init_stream_decoder(void* memory, size_t memory_size);

StreamDecoder* create_stream_decoder();

void free_stream_decoder(StreamDecoder* decoder);

void reset_stream_decoder(StreamDecoder* decoder);

// A match may reach back 2,097,151 bytes, so earlier output has to stay within reach from one call
// to the next, wherever the caller cuts the input.
CodecResult decompress_stream(StreamDecoder* decoder, InBuffer* input, OutBuffer* output);

// The token format has no end token, so only the caller can tell that the input is over and that a
// token still incomplete is a truncation.
CodecResult decompress_stream_end(StreamDecoder* decoder, OutBuffer* output);

StreamDecoderTotals stream_decoder_totals(const StreamDecoder* decoder);

size_t compress_blocks_memory(size_t block_size, unsigned threads);

size_t compress_blocks_memory(size_t block_size, unsigned threads, int level);

BlockCompressResult compress_blocks(const StreamReader& reader, const StreamWriter& writer,
                                    size_t block_size = DEFAULT_BLOCK_SIZE,
                                    const CompressOptions& options = CompressOptions{},
                                    StreamFraming framing = StreamFraming::bare);

const char* stream_fault_name(StreamFault fault);

// Versions 1 and 2 share their first 16 bytes and part at the next one, the version's lowest bit:
// 0x04 for version 1, 0x00 for version 2.
unsigned checked_stream_version(const void* bytes, size_t size);

void set_stream_checks(StreamDecoder* decoder, StreamChecks checks);

StreamCheckState stream_decoder_checks(const StreamDecoder* decoder);

// Takes the frame's end because an index is found backwards. In version 1 the last 148 bytes give
// the block count, and the index is 152 + 64 * count bytes long: 344 for 3 blocks.
CodecResult read_frame_index(const StreamSource& source, uint64_t frame_end, FrameIndex* index,
                             IndexedBlock* blocks, size_t capacity, CheckReport* report = nullptr);

CodecResult read_stream_index(const StreamSource& source, uint64_t stream_size, StreamIndex* index,
                              CheckReport* report = nullptr);

size_t decompress_indexed_memory(const FrameIndex& frame, unsigned threads, SinkOrder order);
size_t decompress_indexed_memory(const FrameIndex& frame, unsigned threads);

unsigned decompress_indexed_threads(const FrameIndex& frame, unsigned threads, SinkOrder order,
                                    size_t memory_limit);

CodecResult decompress_indexed(const StreamSource& source, const FrameIndex& index,
                               const IndexedBlock* blocks, const StreamSink& sink, SinkOrder order,
                               unsigned threads, size_t memory_limit,
                               CheckReport* report = nullptr);
// A seventh argument selects the overload by its type: a size_t is the memory limit above, a
// CheckReport pointer or nullptr the report here. A literal 0 converts equally well to both and is
// ambiguous.
CodecResult decompress_indexed(const StreamSource& source, const FrameIndex& index,
                               const IndexedBlock* blocks, const StreamSink& sink, SinkOrder order,
                               unsigned threads, CheckReport* report = nullptr);

CodecResult decompress_checked(const void* stream, size_t stream_size, void* output,
                               size_t output_capacity, unsigned threads,
                               CheckReport* report = nullptr);

BlockPlan compress_blocks_parallel_plan(uint64_t input_size, size_t block_size,
                                        const CompressOptions& options);

// A version 2 check is seeded with the block's ordinal and decoded offset, both known before
// earlier blocks are compressed: with full blocks of 65,536 bytes, ordinal 3 starts at 196,608.
BlockCompressResult compress_blocks_parallel(const BlockInput& input, const BlockOutput& output,
                                             size_t block_size, const CompressOptions& options,
                                             StreamFraming framing = StreamFraming::bare);

}  // namespace korvandel::detail
