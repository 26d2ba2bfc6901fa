// Compresses or expands standard input to standard output with the Korvandel
// library's streaming calls, so the data may be of any size and come from a
// pipe:
//
//   pipe_codec compress [BLOCK_BYTES] < INPUT > INPUT.Korvandel
//   pipe_codec decompress < INPUT.Korvandel > INPUT
//
// Compression codes the input block by block: by default in one block of up
// to 2,147,483,647 bytes, which gives exactly the stream the Korvandel tool
// writes; a smaller block bounds the memory (about 2.2 times the block plus
// the match search's tables) at some cost in ratio. Decompression takes the
// stream in 64 KiB pieces and writes 64 KiB at a time, in about 2 MiB of
// memory whatever the size. Exit code 0 on success, 1 with a message on the
// error stream otherwise.
#include <korvandel/korvandel.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

size_t read_input(void* context, void* buffer, size_t capacity) {
  auto* const from = static_cast<std::FILE*>(context);
  const size_t got = std::fread(buffer, 1, capacity, from);
  return got == 0 && std::ferror(from) ? korvandel::STREAM_READ_FAILED : got;
}

bool write_output(void* context, const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, static_cast<std::FILE*>(context)) == size;
}

int compress(size_t block_size) {
  const korvandel::BlockCompressResult r = korvandel::compress_blocks(
      {stdin, read_input}, {stdout, write_output}, block_size, korvandel::CompressOptions{});
  if (r.status != korvandel::CodecStatus::ok || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "pipe_codec: compression failed: %s\n", korvandel::status_name(r.status));
    return 1;
  }
  std::fprintf(stderr, "pipe_codec: %llu bytes -> %llu bytes\n",
               static_cast<unsigned long long>(r.input_size),
               static_cast<unsigned long long>(r.stream_size));
  return 0;
}

int decompress() {
  // Freed when it goes out of scope.
  const korvandel::StreamDecoderPtr owner = korvandel::make_stream_decoder();
  korvandel::StreamDecoder* const decoder = owner.get();
  if (decoder == nullptr) return std::fprintf(stderr, "pipe_codec: out of memory\n"), 1;
  std::vector<unsigned char> piece(65536), room(65536);
  bool ok = true;
  size_t got;
  while (ok && (got = std::fread(piece.data(), 1, piece.size(), stdin)) > 0) {
    korvandel::InBuffer in{piece.data(), got, 0};
    while (ok && in.pos < in.size) {
      korvandel::OutBuffer out{room.data(), room.size(), 0};
      ok = korvandel::decompress_stream(decoder, &in, &out).status == korvandel::CodecStatus::ok;
      ok = std::fwrite(room.data(), 1, out.pos, stdout) == out.pos && ok;
    }
  }
  // The stream has no end marker: only the end call can tell a whole stream
  // from one cut inside a token.
  korvandel::CodecResult end{korvandel::CodecStatus::invalid_stream, 0};
  while (ok && !std::ferror(stdin)) {
    korvandel::OutBuffer out{room.data(), room.size(), 0};
    end = korvandel::decompress_stream_end(decoder, &out);
    ok = std::fwrite(room.data(), 1, out.pos, stdout) == out.pos;
    if (end.status != korvandel::CodecStatus::output_too_small) break;
  }
  const korvandel::StreamDecoderTotals totals = korvandel::stream_decoder_totals(decoder);
  if (!ok || end.status != korvandel::CodecStatus::ok || std::fflush(stdout) != 0) {
    if (totals.fault_offset != korvandel::NO_STREAM_FAULT) {
      std::fprintf(stderr, "pipe_codec: not a Korvandel stream from byte %llu on\n",
                   static_cast<unsigned long long>(totals.fault_offset));
    } else {
      std::fprintf(stderr, "pipe_codec: reading or writing failed\n");
    }
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "compress") == 0 && argc <= 3) {
    const size_t block =
        argc == 3 ? std::strtoull(argv[2], nullptr, 10) : korvandel::DEFAULT_BLOCK_SIZE;
    return compress(block);
  }
  if (argc == 2 && std::strcmp(argv[1], "decompress") == 0) return decompress();
  std::fprintf(stderr, "usage: pipe_codec compress [BLOCK_BYTES] | pipe_codec decompress\n");
  return 1;
}
