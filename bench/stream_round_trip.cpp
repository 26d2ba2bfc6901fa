// A round trip of a generated input of any size through the library's
// streaming calls, without the input ever being on disk: one process makes
// the input on the fly and compresses it block by block to standard output,
// another decodes standard input incrementally and compares every byte with
// the same input made again. scripts/stream_round_trip.sh runs the pair under
// /usr/bin/time -v to measure the peak resident memory of each.
//
//   stream_round_trip compress SIZE [BLOCK [THREADS [FRAMING]]] > stream
//   stream_round_trip decompress SIZE [PIECE [ROOM [CHECKS]]] < stream
//
// Sizes are bytes, or with a suffix K, M or G (powers of 1024). BLOCK
// defaults to 16M, THREADS to 1 (0: every core), FRAMING to checked (or
// bare); the decoder reads PIECE bytes (default 1M) at a time into rooms of
// ROOM bytes (default 4M), with CHECKS strict (every block verified; the
// default) or none (the stream read as any reader of the format reads it).
// Figures go to the error stream; the exit code is 0 only when the decoded
// bytes are the input, all of it, and, with checks, a checked stream's every
// byte was verified.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"

namespace {

// The input: text-like runs of words from a small vocabulary, now and then a
// few random bytes, stretches repeated from the mid window, and from far
// back up to the far window's edge, so that the stream uses every token form
// and the decoder's matches reach back across its pieces and its ring.
class InputMaker {
 public:
  explicit InputMaker(uint64_t seed) : state_(seed | 1), history_(HISTORY_SIZE) {
    for (std::string& word : words_) {
      const size_t length = 2 + next() % 9;
      for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + next() % 26);
    }
  }

  // The next `size` bytes of the input.
  void fill(uint8_t* out, size_t size) {
    while (size > 0) {
      if (event_pos_ == event_.size()) make_event();
      const size_t count = std::min(size, event_.size() - event_pos_);
      std::memcpy(out, event_.data() + event_pos_, count);
      event_pos_ += count;
      out += count;
      size -= count;
    }
  }

 private:
  static constexpr size_t HISTORY_SIZE = size_t{1} << 22;  // a power of two above the far window
  static constexpr uint64_t FAR = 2097151;

  uint64_t next() {
    // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }

  void copy_from(uint64_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i) push(history_[(made_ - distance) & (HISTORY_SIZE - 1)]);
  }

  void push(uint8_t b) {
    history_[made_ & (HISTORY_SIZE - 1)] = b;
    ++made_;
    event_.push_back(b);
  }

  void make_event() {
    event_.clear();
    event_pos_ = 0;
    const uint64_t roll = next() % 1000;
    if (roll < 8 && made_ > FAR) {
      copy_from(FAR - next() % 600000 - 600, 64 + next() % 448);
    } else if (roll < 40 && made_ > 300000) {
      copy_from(8192 + next() % 250000, 16 + next() % 48);
    } else if (roll < 70) {
      for (uint64_t n = 1 + next() % 12; n > 0; --n) push(static_cast<uint8_t>(next()));
    } else {
      const std::string& word = words_[next() % 64];
      for (const char c : word) push(static_cast<uint8_t>(c));
      push(next() % 9 == 0 ? '\n' : ' ');
    }
  }

  uint64_t state_;
  std::vector<uint8_t> history_;
  uint64_t made_ = 0;
  std::string words_[64];
  std::vector<uint8_t> event_;
  size_t event_pos_ = 0;
};

constexpr uint64_t SEED = 0x5EED5EED;

uint64_t parse_size(const char* text) {
  char* end = nullptr;
  uint64_t value = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'G':
      value <<= 10;
      [[fallthrough]];
    case 'M':
      value <<= 10;
      [[fallthrough]];
    case 'K':
      value <<= 10;
      break;
    default:
      break;
  }
  return value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct MadeInput {
  InputMaker maker{SEED};
  uint64_t left;
};

size_t read_made_input(void* context, void* buffer, size_t capacity) {
  auto* input = static_cast<MadeInput*>(context);
  const size_t count = static_cast<size_t>(std::min<uint64_t>(capacity, input->left));
  input->maker.fill(static_cast<uint8_t*>(buffer), count);
  input->left -= count;
  return count;
}

bool write_stdout(void*, const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, stdout) == size;
}

int compress(uint64_t size, size_t block, unsigned threads, korvandel::StreamFraming framing) {
  MadeInput input{InputMaker(SEED), size};
  korvandel::CompressOptions options;
  options.threads = threads;
  const auto start = std::chrono::steady_clock::now();
  const korvandel::BlockCompressResult r = korvandel::compress_blocks(
      {&input, read_made_input}, {nullptr, write_stdout}, block, options, framing);
  if (r.status != korvandel::CodecStatus::ok || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "compress: %s\n", korvandel::status_name(r.status));
    return 1;
  }
  const double seconds = seconds_since(start);
  std::fprintf(stderr,
               "compress: %llu bytes in blocks of %zu -> %llu bytes, %s (ratio %.3f) in %.1f s, "
               "%.1f MB/s; heap at most %zu bytes, of which %zu of search tables\n",
               static_cast<unsigned long long>(r.input_size), block,
               static_cast<unsigned long long>(r.stream_size),
               framing == korvandel::StreamFraming::checked ? "checked" : "bare",
               static_cast<double>(r.input_size) / static_cast<double>(r.stream_size), seconds,
               static_cast<double>(r.input_size) / seconds / 1e6,
               korvandel::compress_blocks_memory(block, threads) +
                   static_cast<size_t>(r.input_size / block + 1) * 8,
               korvandel::compress_options_workspace_size(block, threads));
  return 0;
}

int decompress(uint64_t size, size_t piece_size, size_t room_size, korvandel::StreamChecks checks) {
  korvandel::StreamDecoder* const decoder = korvandel::create_stream_decoder();
  if (decoder == nullptr) return std::fprintf(stderr, "decompress: out of memory\n"), 1;
  korvandel::set_stream_checks(decoder, checks);
  std::vector<uint8_t> piece(piece_size), room(room_size), expected(room_size);
  InputMaker maker(SEED);
  uint64_t checked = 0;
  bool same = true;
  const auto check = [&](size_t count) {
    if (checked + count > size) {
      same = false;
      return;
    }
    maker.fill(expected.data(), count);
    if (std::memcmp(expected.data(), room.data(), count) != 0) {
      if (same)
        std::fprintf(stderr, "decompress: difference within the bytes from %llu\n",
                     static_cast<unsigned long long>(checked));
      same = false;
    }
    checked += count;
  };
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  size_t got;
  while (ok && same && (got = std::fread(piece.data(), 1, piece.size(), stdin)) > 0) {
    korvandel::InBuffer in{piece.data(), got, 0};
    while (ok && same && in.pos < in.size) {
      korvandel::OutBuffer out{room.data(), room.size(), 0};
      ok = korvandel::decompress_stream(decoder, &in, &out).status == korvandel::CodecStatus::ok;
      check(out.pos);
    }
  }
  korvandel::CodecResult end{korvandel::CodecStatus::invalid_stream, 0};
  while (ok && same) {
    korvandel::OutBuffer out{room.data(), room.size(), 0};
    end = korvandel::decompress_stream_end(decoder, &out);
    check(out.pos);
    if (end.status != korvandel::CodecStatus::output_too_small) break;
  }
  const double seconds = seconds_since(start);
  const korvandel::StreamDecoderTotals totals = korvandel::stream_decoder_totals(decoder);
  const korvandel::StreamCheckState verified = korvandel::stream_decoder_checks(decoder);
  korvandel::free_stream_decoder(decoder);
  bool whole = ok && same && end.status == korvandel::CodecStatus::ok && checked == size;
  // A checked stream verified from its first byte to its last.
  const bool all_verified = verified.frames != 0 && verified.unchecked_bytes == 0;
  if (checks != korvandel::StreamChecks::none && verified.frames != 0 && !all_verified)
    whole = false;
  std::fprintf(stderr,
               "decompress: %llu stream bytes -> %llu bytes in %.1f s, %.1f MB/s, "
               "pieces of %zu, rooms of %zu, decoder state %zu bytes, %s: %s\n",
               static_cast<unsigned long long>(totals.stream_bytes),
               static_cast<unsigned long long>(totals.decoded_bytes), seconds,
               static_cast<double>(totals.decoded_bytes) / seconds / 1e6, piece_size, room_size,
               korvandel::stream_decoder_size(),
               checks == korvandel::StreamChecks::none
                   ? "nothing verified"
                   : (all_verified ? ("every byte verified, " + std::to_string(verified.blocks) +
                                      " blocks in " + std::to_string(verified.frames) + " frames")
                                         .c_str()
                                   : "no checks in the stream"),
               whole ? "identical to the input" : "FAILED");
  return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "compress" && argc <= 6) {
    const size_t block = argc > 3 ? parse_size(argv[3]) : size_t{16} << 20;
    const unsigned threads =
        argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
    const std::string framing = argc > 5 ? argv[5] : "checked";
    if (framing == "checked" || framing == "bare") {
      return compress(parse_size(argv[2]), block, threads,
                      framing == "checked" ? korvandel::StreamFraming::checked
                                           : korvandel::StreamFraming::bare);
    }
  }
  if (mode == "decompress" && argc <= 6) {
    const size_t piece = argc > 3 ? parse_size(argv[3]) : size_t{1} << 20;
    const size_t room = argc > 4 ? parse_size(argv[4]) : size_t{4} << 20;
    const std::string checks = argc > 5 ? argv[5] : "strict";
    if (piece == 0 || room == 0)
      return std::fprintf(stderr, "pieces and rooms of 1 byte at least\n"), 1;
    if (checks == "strict" || checks == "none") {
      return decompress(
          parse_size(argv[2]), piece, room,
          checks == "strict" ? korvandel::StreamChecks::strict : korvandel::StreamChecks::none);
    }
  }
  std::fprintf(stderr,
               "usage: stream_round_trip compress SIZE [BLOCK [THREADS [checked|bare]]] > stream\n"
               "       stream_round_trip decompress SIZE [PIECE [ROOM [strict|none]]] < stream\n");
  return 1;
}
