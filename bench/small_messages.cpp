// Many small messages, one compression call each: pieces of 1 KiB, 4 KiB and
// 64 KiB cut from every corpus file, compressed by Korvandel's compressor
// object (korvandel_compressor_compress), by the one-shot korvandel_compress,
// by the one-shot call as the library had it before the compressor object
// (its workspace allocated and its tables cleared per call, the occurrence
// searcher for every size), and, when their development packages are
// installed, by LZ4_compress_HC at level 9 and ZSTD_compressCCtx at level 1,
// each with a context made once. Ratio and MB/s, the median of several
// rounds in which the contenders take turns; then, for one size, where the
// time of a Korvandel call goes.
//
//   korvandel_small_messages [--rounds=N] [--limit=BYTES] [FILE...]
//
// Files given replace the corpus (KORVANDEL_CORPUS_DIR). Every stream of the
// compressor object is checked to be compress()'s, byte for byte.
#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "small_input_encoder.h"

#ifdef KORVANDEL_HAVE_LZ4
#include <lz4hc.h>
#endif
#ifdef KORVANDEL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Message {
  const uint8_t* data;
  size_t size;
};

// A compression of one message into `out` (room for the worst case of every
// contender); returns the compressed size, 0 on failure.
using CompressOne = std::function<size_t(const Message&, uint8_t* out, size_t capacity)>;

struct Contender {
  std::string name;
  CompressOne compress;
};

struct Figures {
  double seconds;   // median round
  uint64_t input;   // bytes per round
  uint64_t output;  // compressed bytes per round
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every whole piece of `piece` bytes of every file, then at most `limit`
// bytes of them, taken evenly across the list so that every file keeps its
// share.
std::vector<Message> cut(const std::vector<Bytes>& files, size_t piece, size_t limit) {
  std::vector<Message> all;
  for (const Bytes& file : files)
    for (size_t at = 0; at + piece <= file.size(); at += piece) all.push_back({&file[at], piece});
  const size_t wanted = std::max<size_t>(1, limit / piece);
  if (all.size() <= wanted) return all;
  std::vector<Message> taken;
  for (size_t i = 0; i < wanted; ++i) taken.push_back(all[i * all.size() / wanted]);
  return taken;
}

double run_round(const Contender& contender, const std::vector<Message>& messages, uint8_t* out,
                 size_t capacity, uint64_t& output) {
  output = 0;
  const Clock::time_point start = Clock::now();
  for (const Message& m : messages) {
    const size_t size = contender.compress(m, out, capacity);
    if (size == 0 && m.size != 0) {
      std::fprintf(stderr, "%s failed on a message of %zu bytes\n", contender.name.c_str(), m.size);
      std::exit(1);
    }
    output += size;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Medians of `rounds` rounds, the contenders in turn within each round.
std::vector<Figures> measure(const std::vector<Contender>& contenders,
                             const std::vector<Message>& messages, unsigned rounds) {
  size_t largest = 0;
  uint64_t input = 0;
  for (const Message& m : messages) {
    largest = std::max(largest, m.size);
    input += m.size;
  }
  const size_t capacity = korvandel_compress_bound(largest) + 1024 + largest / 8;
  Bytes out(capacity);
  std::vector<std::vector<double>> times(contenders.size());
  std::vector<Figures> figures(contenders.size(), Figures{0, input, 0});
  for (unsigned round = 0; round < rounds; ++round) {
    for (size_t c = 0; c < contenders.size(); ++c) {
      times[c].push_back(
          run_round(contenders[c], messages, out.data(), capacity, figures[c].output));
    }
  }
  for (size_t c = 0; c < contenders.size(); ++c) {
    std::sort(times[c].begin(), times[c].end());
    figures[c].seconds = times[c][times[c].size() / 2];
  }
  return figures;
}

// The one-shot call as the library had it before 1.2: a workspace allocated
// and freed per call, a searcher whose tables are cleared for it, for every
// input size.
size_t compress_as_before(const Message& m, uint8_t* out) {
  const auto size = static_cast<uint32_t>(m.size);
  const size_t bytes = korvandel::occurrence_searcher_workspace_size(size);
  void* workspace = std::malloc(bytes);
  if (workspace == nullptr) return 0;
  const korvandel::WindowSearcher searcher = korvandel::make_occurrence_searcher(
      m.data, size, workspace, reinterpret_cast<uintptr_t>(out));
  const uint32_t written = korvandel::encode_buffer_with(m.data, size, out, searcher);
  std::free(workspace);
  return written;
}

// A call's stream size, or 0 when it failed.
size_t size_of(const korvandel_result& result) {
  return result.status == KORVANDEL_OK ? result.size : 0;
}

struct CompressorDeleter {
  void operator()(korvandel_compressor* c) const { korvandel_free_compressor(c); }
};
using CompressorHandle = std::unique_ptr<korvandel_compressor, CompressorDeleter>;

CompressorHandle make_compressor(unsigned threads) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.threads = threads;
  return CompressorHandle(korvandel_create_compressor(&options));
}

// Aborts unless the compressor object's stream of every message is the
// one-shot call's.
void check_same_streams(korvandel_compressor* compressor, const std::vector<Message>& messages) {
  Bytes a(korvandel_compress_bound(128 << 10)), b(a.size());
  for (const Message& m : messages) {
    const korvandel_result x =
        korvandel_compressor_compress(compressor, m.data, m.size, a.data(), a.size());
    const korvandel_result y = korvandel_compress(m.data, m.size, b.data(), b.size());
    if (x.status != KORVANDEL_OK || y.status != KORVANDEL_OK || x.size != y.size ||
        std::memcmp(a.data(), b.data(), x.size) != 0) {
      std::fprintf(stderr, "the compressor object's stream differs from compress()'s\n");
      std::exit(1);
    }
  }
}

std::vector<Contender> contenders_for(korvandel_compressor* object) {
  std::vector<Contender> list = {
      {"Korvandel compressor object",
       [object](const Message& m, uint8_t* out, size_t capacity) {
         const korvandel_result r =
             korvandel_compressor_compress(object, m.data, m.size, out, capacity);
         return r.status == KORVANDEL_OK ? r.size : 0;
       }},
      {"Korvandel one-shot korvandel_compress",
       [](const Message& m, uint8_t* out, size_t capacity) {
         return size_of(korvandel_compress(m.data, m.size, out, capacity));
       }},
      {"Korvandel one-shot as in 1.1",
       [](const Message& m, uint8_t* out, size_t) { return compress_as_before(m, out); }},
  };
#ifdef KORVANDEL_HAVE_LZ4
  static std::vector<char> lz4_state(LZ4_sizeofStateHC());
  list.push_back(
      {"LZ4_compress_HC_extStateHC, level 9", [](const Message& m, uint8_t* out, size_t capacity) {
         const int n = LZ4_compress_HC_extStateHC(
             lz4_state.data(), reinterpret_cast<const char*>(m.data), reinterpret_cast<char*>(out),
             static_cast<int>(m.size), static_cast<int>(capacity), 9);
         return n > 0 ? static_cast<size_t>(n) : 0;
       }});
#endif
#ifdef KORVANDEL_HAVE_ZSTD
  static ZSTD_CCtx* const zstd_context = ZSTD_createCCtx();
  list.push_back(
      {"ZSTD_compressCCtx, level 1", [](const Message& m, uint8_t* out, size_t capacity) {
         const size_t n = ZSTD_compressCCtx(zstd_context, out, capacity, m.data, m.size, 1);
         return ZSTD_isError(n) ? 0 : n;
       }});
#endif
  return list;
}

// Where the time of a Korvandel call on `messages` goes: each step added in
// turn, per call.
void print_breakdown(const std::vector<Message>& messages, unsigned rounds) {
  const size_t size = messages.front().size;
  const auto n = static_cast<uint32_t>(size);
  // The small-input encoder's tables live on in their workspace from call to
  // call; the other steps have workspaces of their own.
  Bytes workspace(korvandel::small_input_workspace_size(n, korvandel::SLOTS_FOR_KEPT_TABLES));
  korvandel::SmallTablesState kept{0, 0};
  Bytes fresh_workspace(workspace.size());
  Bytes call_workspace(korvandel_compress_workspace_size(size));
  Bytes searcher_workspace(korvandel::occurrence_searcher_workspace_size(n));
  CompressorHandle threaded = make_compressor(0);
  const std::vector<Contender> steps = {
      {"small-input search and walk, tables kept (the object's work)",
       [&](const Message& m, uint8_t* out, size_t) {
         return korvandel::encode_small_input(m.data, n, out, workspace.data(), kept, 1, nullptr,
                                              korvandel::SLOTS_FOR_KEPT_TABLES);
       }},
      {"+ clearing the tables each call",
       [&](const Message& m, uint8_t* out, size_t) {
         korvandel::SmallTablesState fresh{0, 0};
         return korvandel::encode_small_input(m.data, n, out, fresh_workspace.data(), fresh, 1,
                                              nullptr, korvandel::SLOTS_FOR_ONE_CALL);
       }},
      {"+ the call's checks and plan, caller's workspace",
       [&](const Message& m, uint8_t* out, size_t capacity) {
         return size_of(korvandel_compress_with_workspace(
             m.data, m.size, out, capacity, call_workspace.data(), call_workspace.size()));
       }},
      {"+ allocating the workspace (korvandel_compress)",
       [](const Message& m, uint8_t* out, size_t capacity) {
         return size_of(korvandel_compress(m.data, m.size, out, capacity));
       }},
      {"compressor object asked for every core",
       [&](const Message& m, uint8_t* out, size_t capacity) {
         return size_of(
             korvandel_compressor_compress(threaded.get(), m.data, m.size, out, capacity));
       }},
      {"1.1's searcher, tables cleared, workspace kept",
       [&](const Message& m, uint8_t* out, size_t) {
         const korvandel::WindowSearcher searcher =
             korvandel::make_occurrence_searcher(m.data, n, searcher_workspace.data(), 1);
         return static_cast<size_t>(korvandel::encode_buffer_with(m.data, n, out, searcher));
       }},
      {"+ allocating its workspace (1.1's one-shot call)",
       [](const Message& m, uint8_t* out, size_t) { return compress_as_before(m, out); }},
  };
  const std::vector<Figures> figures = measure(steps, messages, rounds);
  std::printf("\nWhere the time of a call on %zu-byte messages goes (median of %u rounds):\n\n",
              size, rounds);
  std::printf("| step | us per call | MB/s |\n|---|---:|---:|\n");
  for (size_t s = 0; s < steps.size(); ++s) {
    const double per_call = figures[s].seconds / static_cast<double>(messages.size()) * 1e6;
    std::printf("| %s | %.2f | %.1f |\n", steps[s].name.c_str(), per_call,
                static_cast<double>(figures[s].input) / figures[s].seconds / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each row as soon as it is measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned rounds = 5;
  size_t limit = size_t{16} << 20;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = static_cast<unsigned>(std::max(1, std::atoi(arg.c_str() + 9)));
    } else if (arg.rfind("--limit=", 0) == 0) {
      limit = std::strtoull(arg.c_str() + 8, nullptr, 10);
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: korvandel_small_messages [--rounds=N] [--limit=BYTES] [FILE...]\n");
      return 0;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    const fs::path corpus = KORVANDEL_CORPUS_DIR;
    if (!fs::is_directory(corpus)) {
      std::fprintf(stderr, "no corpus in %s: name files on the command line\n",
                   corpus.string().c_str());
      return 1;
    }
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
      if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
  }
  std::vector<Bytes> files;
  for (const fs::path& path : paths) files.push_back(read_file(path));

  CompressorHandle object = make_compressor(1);
  if (object == nullptr) {
    std::fprintf(stderr, "no compressor object\n");
    return 1;
  }
  std::printf(
      "Small messages from %zu files, one call each, median of %u rounds; MB/s of 10^6 "
      "input bytes, ratio = input / output.\n\n",
      files.size(), rounds);
  std::printf("| message | messages | contender | ratio | MB/s | x 1.1 one-shot |\n");
  std::printf("|---:|---:|---|---:|---:|---:|\n");
  std::vector<Message> breakdown_messages;
  for (const size_t piece : {size_t{1} << 10, size_t{4} << 10, size_t{64} << 10}) {
    const std::vector<Message> messages = cut(files, piece, limit);
    if (messages.empty()) continue;
    if (piece == (size_t{4} << 10)) breakdown_messages = messages;
    check_same_streams(object.get(), messages);
    const std::vector<Contender> contenders = contenders_for(object.get());
    const std::vector<Figures> figures = measure(contenders, messages, rounds);
    const double before = static_cast<double>(figures[2].input) / figures[2].seconds;
    for (size_t c = 0; c < contenders.size(); ++c) {
      const double speed = static_cast<double>(figures[c].input) / figures[c].seconds;
      std::printf("| %zu KiB | %zu | %s | %.3f | %.1f | %.2f |\n", piece >> 10, messages.size(),
                  contenders[c].name.c_str(),
                  static_cast<double>(figures[c].input) / static_cast<double>(figures[c].output),
                  speed / 1e6, speed / before);
    }
  }
#ifndef KORVANDEL_HAVE_LZ4
  std::printf("\nlz4: lz4hc.h and liblz4 not found when this was built (Debian: liblz4-dev)\n");
#endif
#ifndef KORVANDEL_HAVE_ZSTD
  std::printf("\nzstd: zstd.h and libzstd not found when this was built (Debian: libzstd-dev)\n");
#endif
  if (!breakdown_messages.empty()) print_breakdown(breakdown_messages, rounds);
  return 0;
}
