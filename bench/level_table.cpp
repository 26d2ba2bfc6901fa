// Korvandel's compression levels beside lz4 and zstd, all measured through
// their libraries in this one process: ratio, compression MB/s on one thread
// and on every core, and decompression MB/s, on each file, on all the files
// as one input, and on that input repeated to a large size.
//
// Usage: korvandel_level_table [--levels=LIST] [--runs=N] [--decode-runs=N]
//            [--min-ms=N] [--threads=N] [--large=MIB] [--no-external]
//            [--no-files] [--markdown=PATH] [FILE...]
//
// Every figure is a median over runs in which the contenders take turns (one
// thread, then every core, then the decodings), so that load from elsewhere
// weighs on all of them alike; each timed sample repeats its call for at
// least --min-ms milliseconds. Speeds are in MB/s of 10^6 uncompressed bytes.
// Every stream is decoded and compared with its input, and every Korvandel
// stream made on every core must be the one made on one thread; any
// difference is printed with *** and makes the exit status 1. lz4's library
// has no threads of its own, so its every-core column stays empty.
//
// After the tables come the checks of the levels' targets: the default level
// against the exact ladder (ratio and one-thread speed over the files as one
// input), each numbered level against the one below it there (smaller, and
// slower to make), the optimal level against the exact ladder (size over the
// files as one input, decoding speed as a geometric mean over the files,
// compression speed on every core), and the fast level against lz4 -1
// (speed on one thread on every file, ratio on dickens and book1, and its own
// speed-up on the large input).
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "suite_command_line.h"
#include "suite_common.h"

#ifdef KORVANDEL_HAVE_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif
#ifdef KORVANDEL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace korvandel::suite {
namespace {

using Bytes = std::vector<uint8_t>;

// Filled by parse and then only read. With paths empty, run measures the files of corpus_dir
// instead, and corpus_dir is also what their labels are made relative to.
struct TableOptions {
  // Every numbered level from -1 up, the fastest, and the exact ladder.
  std::vector<int> levels = [] {
    // The order here is the order of the rows in each table. print_checks looks levels up by
    // number and sorts them itself, so it does not depend on this order.
    std::vector<int> all = {MIN_LEVEL, -1, EXACT_LEVEL};
    for (int level = 1; level <= MAX_LEVEL; ++level) all.push_back(level);
    return all;
  }();
  int runs = 3;
  int decode_runs = 7;
  // Kept in seconds, while --min-ms is given in milliseconds: 0.05 is the 50 ms that usage names.
  double min_seconds = 0.05;
  unsigned threads = 0;  // every core
  // In bytes, while --large counts MiB: 64 << 20 is 67,108,864. Zero leaves the large input out,
  // along with the check that needs it.
  uint64_t large_size = uint64_t{64} << 20;
  bool external = true;
  // Compared whole with Contender::label, so a name that matches no label selects nothing and
  // gives no message.
  std::vector<std::string> external_only;  // labels such as "lz4 -1"; empty: all of them
  bool files = true;
  std::string markdown_path;
  std::string corpus_dir = KORVANDEL_CORPUS_DIR;
  std::vector<std::string> paths;
};

// One codec at one setting: compression on one thread and on `threads`
// threads (absent when it has none), and decompression.
struct Contender {
  // print_checks finds "lz4 -1" by this text and --external selects by it, so a change in how
  // labels are built must be carried through to both.
  std::string label;
  int korvandel_level;  // Korvandel's level, or INT32_MIN for another codec
  // Leaves the output buffer at the codec's worst-case size and returns the stream's length, so
  // the caller must cut the buffer to that length itself.
  std::function<size_t(const Bytes&, Bytes&, unsigned threads)> compress;  // 0 on failure
  // The caller sizes `out` to the expected result beforehand. True means that exactly that many
  // bytes came out; whether they are the right ones is for the caller to compare.
  std::function<bool(const Bytes& stream, Bytes& out)> decompress;
  // When false, measure skips the every-core timing, the figure stays NAN and its table cell comes
  // out empty.
  bool threaded;
};

// The initial values stand for "not measured": ratio_text turns a compressed size of 0 into an
// empty cell, and megabytes does the same for NAN.
struct Figures {
  uint64_t size = 0;
  uint64_t compressed = 0;
  double one_thread = NAN;  // MB/s
  double every_core = NAN;
  double decode = NAN;
};

// figures runs parallel to the contender list, and the find functions return positions that index
// both. The list must therefore keep its order from measure through to print_checks.
struct InputRow {
  std::string label;
  Bytes bytes;
  std::vector<Figures> figures;  // by contender
  bool decode_only_large = false;
};

// hardware_concurrency may return 0 when the number of cores cannot be told; one thread is then
// used, since 0 already means "every core" in the options.
unsigned every_core(unsigned asked) {
  if (asked != 0) return asked;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// Seconds per call of `call`, repeated for at least `min_seconds`.
double time_calls(const std::function<void()>& call, double min_seconds) {
  // The test comes after the call, so at least one call is made and the division is sound even
  // with a minimum of 0. A call of 20 ms under a 50 ms minimum runs three times, and 60 ms / 3
  // gives 20 ms. The clock is read after each call, and that small cost is part of the result.
  const Clock::time_point start = Clock::now();
  uint64_t calls = 0;
  double elapsed = 0;
  do {
    call();
    ++calls;
    elapsed = seconds_since(start);
  } while (elapsed < min_seconds);
  return elapsed / static_cast<double>(calls);
}

// Korvandel at `level` through compress_with_options, in a workspace of its
// own that lives as long as the contender, so that no timed call allocates
// it (as lz4 and zstd keep their state between calls).
Contender korvandel_contender(int level) {
  // Shared because std::function copies its lambda along with the contender: all copies then use
  // one workspace. This also means that two calls of the same contender must not overlap in time.
  auto workspace = std::make_shared<std::vector<uint8_t>>();
  Contender c;
  c.label = "Korvandel " + std::to_string(level) +
            (level == DEFAULT_LEVEL ? " (default)"
             : level == EXACT_LEVEL ? " (exact)"
                                    : "");
  c.korvandel_level = level;
  c.threaded = true;
  c.compress = [level, workspace](const Bytes& in, Bytes& out, unsigned threads) -> size_t {
    // The need depends on input size, thread count and level, so it is worked out on each call,
    // but the workspace only ever grows. measure first makes an untimed call with one thread and
    // another with the full count, so the timed calls on that input find it large enough.
    const size_t needed = compress_options_workspace_size(in.size(), threads, level);
    if (workspace->size() < needed) workspace->assign(needed, 0);
    CompressOptions options;
    options.level = level;
    options.threads = threads;
    options.workspace = workspace->data();
    options.workspace_size = workspace->size();
    // The buffer stays at the bound and is not cut to the stream, so a repeated call with the same
    // input and buffer finds the size unchanged and fills nothing.
    out.resize(compress_bound(in.size()));
    const CodecResult r =
        compress_with_options(in.data(), in.size(), out.data(), out.size(), options);
    // An error becomes 0, which measure reports as a failure unless the input itself is empty.
    return r.status == CodecStatus::ok ? r.size : 0;
  };
  c.decompress = [](const Bytes& stream, Bytes& out) {
    // The buffer's size is the capacity offered and also the size expected, so a stream that
    // decodes to fewer bytes is refused even when its status is ok.
    const CodecResult r = decompress(stream.data(), stream.size(), out.data(), out.size());
    return r.status == CodecStatus::ok && r.size == out.size();
  };
  return c;
}

#ifdef KORVANDEL_HAVE_LZ4
// Levels 1 and 2 go to lz4's fast compressor and higher ones to its HC compressor. Of the levels
// contenders_for asks for, 1 takes the first way, 9 and 12 the second.
Contender lz4_contender(int level) {
  Contender c;
  c.label = "lz4 -" + std::to_string(level);
  c.korvandel_level = INT32_MIN;
  c.threaded = false;
  // The two compressors need states of different sizes; the larger size lets one buffer serve
  // whichever the level selects. Like Korvandel's workspace, it is allocated once and outside the
  // timed calls.
  auto state = std::make_shared<std::vector<uint8_t>>(
      std::max<size_t>(LZ4_sizeofState(), static_cast<size_t>(LZ4_sizeofStateHC())));
  c.compress = [level, state](const Bytes& in, Bytes& out, unsigned) -> size_t {
    out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    const auto* src = reinterpret_cast<const char*>(in.data());
    auto* dst = reinterpret_cast<char*>(out.data());
    // The last argument means different things in the two calls: for the fast compressor it is the
    // acceleration, where 1 is lz4's default, and for HC it is the compression level.
    const int n =
        level <= 2
            ? LZ4_compress_fast_extState(state->data(), src, dst, static_cast<int>(in.size()),
                                         static_cast<int>(out.size()), 1)
            : LZ4_compress_HC_extStateHC(state->data(), src, dst, static_cast<int>(in.size()),
                                         static_cast<int>(out.size()), level);
    return n > 0 ? static_cast<size_t>(n) : 0;
  };
  c.decompress = [](const Bytes& stream, Bytes& out) {
    // A malformed stream gives a negative result, so the sign is tested before the conversion to
    // size_t, which would turn it into a huge positive number.
    const int n = LZ4_decompress_safe(
        reinterpret_cast<const char*>(stream.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(stream.size()), static_cast<int>(out.size()));
    return n >= 0 && static_cast<size_t>(n) == out.size();
  };
  return c;
}
#endif

#ifdef KORVANDEL_HAVE_ZSTD
// Owns both contexts and frees them once, so it must not be copied: a copy would free the same
// pointers again. zstd_contender holds it through a shared_ptr, and the last copy of its lambdas
// to go releases it.
struct ZstdContexts {
  ZSTD_CCtx* compress = ZSTD_createCCtx();
  ZSTD_DCtx* decompress = ZSTD_createDCtx();
  ~ZstdContexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

Contender zstd_contender(int level) {
  Contender c;
  c.label = "zstd -" + std::to_string(level);
  c.korvandel_level = INT32_MIN;
  c.threaded = true;
  auto contexts = std::make_shared<ZstdContexts>();
  c.compress = [level, contexts](const Bytes& in, Bytes& out, unsigned threads) -> size_t {
    out.resize(ZSTD_compressBound(in.size()));
    ZSTD_CCtx* const cctx = contexts->compress;
    // Parameters stay set in a context from one call to the next, so each call starts from the
    // defaults and sets its own. Without this, a setting such as the worker count would carry over
    // into whatever call comes next. The context itself is kept, which saves creating one inside
    // the timed call.
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // One thread: zstd's own, as its --single-thread; several: its workers.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, threads <= 1 ? 0 : static_cast<int>(threads));
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
    // zstd returns its errors as special size_t values, not as 0, so they must be recognised with
    // ZSTD_isError before the number is used as a length.
    return ZSTD_isError(n) ? 0 : n;
  };
  c.decompress = [contexts](const Bytes& stream, Bytes& out) {
    const size_t n = ZSTD_decompressDCtx(contexts->decompress, out.data(), out.size(),
                                         stream.data(), stream.size());
    return !ZSTD_isError(n) && n == out.size();
  };
  return c;
}
#endif

// Korvandel's levels come first, in the order of options.levels, then lz4, then zstd, and the
// table rows follow this order. The external selection does not touch Korvandel's rows.
std::vector<Contender> contenders_for(const TableOptions& options) {
  std::vector<Contender> all;
  for (const int level : options.levels) all.push_back(korvandel_contender(level));
  if (!options.external) return all;
  const auto wanted = [&options](const Contender& c) {
    return options.external_only.empty() ||
           std::find(options.external_only.begin(), options.external_only.end(), c.label) !=
               options.external_only.end();
  };
  // Unused when neither library was found.
  [[maybe_unused]] const auto add = [&](Contender c) {
    if (wanted(c)) all.push_back(std::move(c));
  };
#ifdef KORVANDEL_HAVE_LZ4
  // --external can only pick from the levels listed here and in the zstd loop below: lz4-3, for
  // example, adds no row.
  for (const int level : {1, 9, 12}) add(lz4_contender(level));
#else
  // Goes to stderr, so that standard output carries just the report.
  std::fprintf(stderr, "korvandel_level_table: built without liblz4 (liblz4-dev): no lz4 rows\n");
#endif
#ifdef KORVANDEL_HAVE_ZSTD
  for (const int level : {1, 3, 19}) add(zstd_contender(level));
#else
  std::fprintf(stderr,
               "korvandel_level_table: built without libzstd (libzstd-dev): no zstd rows\n");
#endif
  return all;
}

// Replaces the list, defaults included. On false the list may hold the items read so far; main
// then prints the usage and does not use it.
bool parse_levels(const std::string& text, std::vector<int>& levels) {
  levels.clear();
  size_t at = 0;
  // The <= lets the loop run once more when the text ends in a comma: for "3," the second round
  // starts at 2, the text's length, finds an empty item and refuses the list. An empty text is
  // refused the same way, while "1,5" ends properly with `at` at 4, past its length of 3.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "5x" leaves `end` on the x and is
    // refused, where atoi would have taken it as 5.
    if (item.empty() || *end != '\0' || value < MIN_LEVEL || value > MAX_LEVEL) return false;
    levels.push_back(static_cast<int>(value));
    at = comma + 1;
  }
  return !levels.empty();
}

// Returns false for --help and for an unknown option alike. Where an option is repeated the last
// one counts, except that --external adds to the names already given.
bool parse(int argc, char** argv, TableOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&a](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a.starts_with("--levels=")) {
      if (!parse_levels(value("--levels="), options.levels)) return false;
    } else if (a.starts_with("--runs=")) {
      // median_of needs at least one sample, hence the floor of 1, which also catches text that is
      // not a number, since atoi reads that as 0. The decoding runs below are bounded for the same
      // reason.
      options.runs = std::max(1, std::atoi(value("--runs=").c_str()));
    } else if (a.starts_with("--decode-runs=")) {
      options.decode_runs = std::max(1, std::atoi(value("--decode-runs=").c_str()));
    } else if (a.starts_with("--min-ms=")) {
      // Zero is allowed and makes time_calls time a single call per sample.
      options.min_seconds = std::max(0.0, std::atof(value("--min-ms=").c_str()) / 1000);
    } else if (a.starts_with("--threads=")) {
      options.threads = static_cast<unsigned>(std::atoi(value("--threads=").c_str()));
    } else if (a.starts_with("--large=")) {
      // Widened to 64 bits before the shift: 4096 MiB is 2^32 bytes, which 32 bits cannot hold. A
      // negative number becomes 0, which turns the large input off.
      options.large_size = uint64_t(std::max(0, std::atoi(value("--large=").c_str()))) << 20;
    } else if (a.starts_with("--external=")) {
      // Names as in the table, with a dash for the space: lz4-1,zstd-19.
      std::string list = value("--external=");
      size_t at = 0;
      // Unlike parse_levels, this loop stops at the text's end, so a trailing comma is accepted.
      // An empty list adds no names, and external_only left empty means that no filter applies.
      while (at < list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        std::string name = list.substr(at, comma - at);
        // Turns the option's spelling into the table's: in "lz4-1" the dash is at 3, so the name
        // becomes "lz4" + " -" + "1", which is the label "lz4 -1".
        const size_t dash = name.find('-');
        if (dash != std::string::npos) name = name.substr(0, dash) + " -" + name.substr(dash + 1);
        options.external_only.push_back(name);
        at = comma + 1;
      }
    } else if (a == "--no-external") {
      options.external = false;
    } else if (a == "--no-files") {
      options.files = false;
    } else if (a.starts_with("--markdown=")) {
      options.markdown_path = value("--markdown=");
    } else if (a.starts_with("--corpus=")) {
      options.corpus_dir = value("--corpus=");
    } else if (a == "--help" || a.starts_with("-")) {
      // Must stay behind the known options, because it takes anything that starts with a dash. A
      // file whose name starts with one has to be given with a path, such as ./-name.
      return false;
    } else {
      options.paths.push_back(a);
    }
  }
  return true;
}

void usage() {
  // Only the range of levels is filled in from the constants. The other defaults are written out
  // in the text and have to be kept in step with TableOptions by hand.
  std::printf(
      "usage: korvandel_level_table [--levels=LIST] [--runs=N] [--decode-runs=N] [--min-ms=N]\n"
      "           [--threads=N] [--large=MIB] [--no-external] [--no-files] [--markdown=PATH]\n"
      "           [--corpus=DIR] [FILE...]\n"
      "  --levels=LIST   Korvandel levels, comma-separated (default %d,-1,0 and 1 to %d)\n"
      "  --runs=N        compression runs per input, median (default 3)\n"
      "  --decode-runs=N decompression runs per input, median (default 7)\n"
      "  --min-ms=N      each timed sample repeats its call this long (default 50)\n"
      "  --threads=N     threads of the every-core column (default 0: every core)\n"
      "  --large=MIB     also all files as one input repeated to MIB MiB (default 64; 0: no)\n"
      "  --external=LIST only these of lz4 and zstd (lz4-1,lz4-9,lz4-12,zstd-1,zstd-3,zstd-19)\n"
      "  --no-external   no lz4 or zstd rows\n"
      "  --no-files      only the rows of all files as one input and the large input\n",
      MIN_LEVEL, MAX_LEVEL);
}

std::string megabytes(double rate) {
  // NAN marks a speed that was not measured. Other values keep one decimal below 100 and none from
  // there on: 12.34 gives "12.3" and 456.7 gives "457".
  if (std::isnan(rate)) return "";
  char text[32];
  std::snprintf(text, sizeof text, rate >= 100 ? "%.0f" : "%.1f", rate);
  return text;
}

std::string ratio_text(const Figures& f) {
  if (f.compressed == 0) return "";
  char text[32];
  // Input size over compressed size, so larger is better: 1000 bytes packed into 400 give "2.500".
  // encode_bench's ratio counter is the other way up.
  std::snprintf(text, sizeof text, "%.3f", double(f.size) / double(f.compressed));
  return text;
}

// Measures every contender on one input; false after a mismatch.
bool measure(InputRow& row, std::vector<Contender>& contenders, const TableOptions& options,
             unsigned threads) {
  // Works in three phases: an untimed pass that checks each contender and records its stream and
  // sizes, then the compression timings, then the decoding timings. The first pass also brings the
  // contenders' workspaces to the size this input needs, so it has to come before the timings.
  bool ok = true;
  const size_t n = contenders.size();
  row.figures.assign(n, Figures{});
  std::vector<Bytes> streams(n);
  Bytes out;
  Bytes scratch;
  // Exactly the input's size, because the decompress functions judge success by filling this
  // buffer completely.
  Bytes decoded(row.bytes.size());
  for (size_t c = 0; c < n; ++c) {
    const size_t size = contenders[c].compress(row.bytes, out, 1);
    // A returned size of 0 counts as failure only when there was something to compress.
    if (size == 0 && !row.bytes.empty()) {
      std::printf("*** %s: %s fails to compress\n", row.label.c_str(), contenders[c].label.c_str());
      ok = false;
      continue;
    }
    // Only the first `size` bytes of `out` are the stream; the rest is room up to the worst case.
    // The copy's own length is what the decoders are given as the stream's length.
    streams[c].assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(size));
    if (!contenders[c].decompress(streams[c], decoded) || decoded != row.bytes) {
      std::printf("*** %s: %s does not give the input back\n", row.label.c_str(),
                  contenders[c].label.c_str());
      ok = false;
    }
    // Only Korvandel is held to the same stream for any number of threads. zstd's workers split
    // the input into jobs and may write a different, equally valid stream, and lz4 has no threaded
    // run to compare.
    if (contenders[c].threaded && contenders[c].korvandel_level != INT32_MIN) {
      const size_t again = contenders[c].compress(row.bytes, out, threads);
      // The sizes are compared first, since std::equal looks only at the first `size` bytes and
      // would miss a longer stream with the same beginning.
      if (again != size || !std::equal(streams[c].begin(), streams[c].end(), out.begin())) {
        std::printf("*** %s: %s writes another stream on %u threads\n", row.label.c_str(),
                    contenders[c].label.c_str(), threads);
        ok = false;
      }
    }
    row.figures[c].size = row.bytes.size();
    row.figures[c].compressed = size;
  }
  std::vector<std::vector<double>> one(n), all(n), dec(n);
  // Each round visits the contenders one after another, so the samples behind one median are
  // spread over the whole measurement and a short disturbance spoils few of them.
  for (int run = 0; run < options.runs; ++run) {
    for (size_t c = 0; c < n; ++c) {
      // The returned size is not looked at here: the first pass has already checked the streams.
      one[c].push_back(
          time_calls([&] { contenders[c].compress(row.bytes, scratch, 1); }, options.min_seconds));
    }
    for (size_t c = 0; c < n; ++c) {
      if (!contenders[c].threaded) continue;
      all[c].push_back(time_calls([&] { contenders[c].compress(row.bytes, scratch, threads); },
                                  options.min_seconds));
    }
  }
  for (int run = 0; run < options.decode_runs; ++run) {
    for (size_t c = 0; c < n; ++c) {
      dec[c].push_back(time_calls(
          [&] {
            contenders[c].decompress(streams[c], decoded);
            keep_alive(decoded.data());
          },
          options.min_seconds));
    }
  }
  const double bytes = static_cast<double>(row.bytes.size());
  for (size_t c = 0; c < n; ++c) {
    // Bytes over median seconds, in units of 10^6: 10,000,000 bytes in 0.02 s give 500 MB/s.
    row.figures[c].one_thread = bytes / median_of(one[c]) / MEGABYTE;
    // A contender without threads has no samples here, so the median is not taken and the figure
    // keeps its NAN.
    if (!all[c].empty()) row.figures[c].every_core = bytes / median_of(all[c]) / MEGABYTE;
    row.figures[c].decode = bytes / median_of(dec[c]) / MEGABYTE;
  }
  return ok;
}

// Sends each line to standard output and also keeps it for the Markdown file that run writes at
// the end. The *** messages of measure are printed directly, so they do not get into that file.
struct Report {
  std::string text;
  void line(const std::string& s) {
    text += s;
    text += '\n';
    std::printf("%s\n", s.c_str());
    // Flushed line by line, so that finished rows show at once even when the output goes to a pipe
    // or a file and the next input takes long.
    std::fflush(stdout);
  }
};

// The row's contenders as Markdown table lines.
void print_row(Report& report, const InputRow& row, const std::vector<Contender>& contenders) {
  for (size_t c = 0; c < contenders.size(); ++c) {
    const Figures& f = row.figures[c];
    // The cells must keep the order of the heading that run prints. Missing figures arrive as
    // empty strings, so the number of cells stays the same.
    report.line("| " + row.label + " | " + contenders[c].label + " | " + std::to_string(f.size) +
                " | " + std::to_string(f.compressed) + " | " + ratio_text(f) + " | " +
                megabytes(f.one_thread) + " | " + megabytes(f.every_core) + " | " +
                megabytes(f.decode) + " |");
  }
}

int find_contender(const std::vector<Contender>& contenders, const std::string& label) {
  for (size_t c = 0; c < contenders.size(); ++c) {
    if (contenders[c].label == label) return static_cast<int>(c);
  }
  // Callers must test for -1 before using the result as an index; print_checks skips a check whose
  // contender is absent.
  return -1;
}

int find_level(const std::vector<Contender>& contenders, int level) {
  for (size_t c = 0; c < contenders.size(); ++c) {
    if (contenders[c].korvandel_level == level) return static_cast<int>(c);
  }
  return -1;
}

// For the report only: an unmet target does not change the exit status, which depends on the
// stream checks in measure.
std::string verdict(bool met) {
  return met ? "met" : "NOT MET";
}

// The targets of the levels, where the contenders they need were measured.
void print_checks(Report& report, const std::vector<InputRow>& files, const InputRow* whole,
                  const InputRow* large, const std::vector<Contender>& contenders) {
  char text[512];
  // Any of these is -1 when --levels, --external or the build left that contender out.
  const int fast = find_level(contenders, 1);
  const int standard = find_level(contenders, EXACT_LEVEL);
  const int usual = find_level(contenders, DEFAULT_LEVEL);
  const int best = find_level(contenders, MAX_LEVEL);
  const int lz4 = find_contender(contenders, "lz4 -1");
  report.line("");
  report.line("Checks:");
  if (usual >= 0 && standard >= 0 && whole != nullptr) {
    const Figures& d = whole->figures[usual];
    const Figures& e = whole->figures[standard];
    // The ratio of two ratios over the same input: the input size cancels out, which leaves the
    // exact ladder's compressed size on top. With 980 bytes for the exact ladder and 1000 for the
    // default level this is 0.98, just enough.
    const double ratio = double(e.compressed) / double(d.compressed);
    std::snprintf(text, sizeof text,
                  "- level %d (default) over all files as one input: %.4f of the exact ladder's "
                  "ratio (target 0.98): %s",
                  DEFAULT_LEVEL, ratio, verdict(ratio >= 0.98).c_str());
    report.line(text);
    const double speed = d.one_thread / e.one_thread;
    std::snprintf(text, sizeof text,
                  "- level %d (default) on one thread, all files as one input: %.1f times the "
                  "exact ladder's speed (target 8): %s",
                  DEFAULT_LEVEL, speed, verdict(speed >= 8).c_str());
    report.line(text);
  }
  if (whole != nullptr) {
    // The numbered levels in order, the exact ladder (off their curve) aside:
    // each smaller than the one below, and the speeds beside.
    std::vector<int> order;
    for (size_t c = 0; c < contenders.size(); ++c) {
      const int level = contenders[c].korvandel_level;
      if (level != INT32_MIN && level != EXACT_LEVEL) order.push_back(static_cast<int>(c));
    }
    // Sorts positions in the contender list, not the contenders, which must stay in line with the
    // figures. It makes the check independent of the order given in --levels.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return contenders[a].korvandel_level < contenders[b].korvandel_level;
    });
    std::string larger;
    std::string faster;
    // Neighbours are the measured levels, not consecutive numbers: with --levels=1,3,6 the pairs
    // are "3 over 1" and "6 over 3".
    for (size_t k = 1; k < order.size(); ++k) {
      const Figures& below = whole->figures[order[k - 1]];
      const Figures& above = whole->figures[order[k]];
      const std::string pair = std::to_string(contenders[order[k]].korvandel_level) + " over " +
                               std::to_string(contenders[order[k - 1]].korvandel_level);
      // The two tests treat a tie differently: an equal size fails, as the higher level gained
      // nothing, while an equal speed is not listed.
      if (above.compressed >= below.compressed) larger += (larger.empty() ? "" : ", ") + pair;
      if (above.one_thread > below.one_thread) faster += (faster.empty() ? "" : ", ") + pair;
    }
    if (order.size() > 1) {
      report.line("- each level smaller than the one below it, all files as one input: " +
                  (larger.empty() ? std::string("met") : "NOT MET (" + larger + ")"));
      report.line(
          "- each level slower on one thread than the one below it, all files as one "
          "input: " +
          (faster.empty() ? std::string("yes") : "not for " + faster));
    }
  }
  if (best >= 0 && standard >= 0 && whole != nullptr) {
    // The share saved, as a fraction: 960 bytes against 1000 give 0.04, printed as 4.00% and
    // compared with the target as 0.035.
    const double smaller =
        1 - double(whole->figures[best].compressed) / double(whole->figures[standard].compressed);
    std::snprintf(
        text, sizeof text,
        "- level %d over all files as one input: %.2f%% smaller than level %d (target 3.5%%): %s",
        MAX_LEVEL, 100 * smaller, EXACT_LEVEL, verdict(smaller >= 0.035).c_str());
    report.line(text);
    const double speed = whole->figures[best].every_core / whole->figures[standard].every_core;
    std::snprintf(text, sizeof text,
                  "- level %d compression on every core: %.2f times level %d's (target 0.5): %s",
                  MAX_LEVEL, speed, EXACT_LEVEL, verdict(speed >= 0.5).c_str());
    report.line(text);
  }
  if (best >= 0 && standard >= 0 && !files.empty()) {
    // Averaging logarithms gives the geometric mean, in which opposite factors cancel: files at
    // 2.0 and 0.5 times the speed average to 1.0, where the plain mean would say 1.25.
    double log_sum = 0;
    for (const InputRow& row : files) {
      log_sum += std::log(row.figures[best].decode / row.figures[standard].decode);
    }
    const double mean = std::exp(log_sum / double(files.size()));
    std::snprintf(text, sizeof text,
                  "- level %d decoding: %.3f times level %d's speed, geometric mean over %zu files "
                  "(target 1.10): %s",
                  MAX_LEVEL, mean, EXACT_LEVEL, files.size(), verdict(mean >= 1.10).c_str());
    report.line(text);
  }
  if (fast >= 0 && lz4 >= 0 && !files.empty()) {
    // Starts at infinity so that the first file's finite quotient replaces it; of equal quotients
    // the earlier file is the one named.
    double worst = INFINITY;
    std::string worst_file;
    for (const InputRow& row : files) {
      const double r = row.figures[fast].one_thread / row.figures[lz4].one_thread;
      if (r < worst) {
        worst = r;
        worst_file = row.label;
      }
    }
    std::snprintf(text, sizeof text,
                  "- level 1 on one thread: at least %.2f times lz4 -1's speed on every file "
                  "(least on %s; target 1): %s",
                  worst, worst_file.c_str(), verdict(worst >= 1).c_str());
    report.line(text);
    for (const InputRow& row : files) {
      // Tested by ending, so the files are found both under a corpus label such as silesia/dickens
      // and under a path given on the command line.
      if (!row.label.ends_with("dickens") && !row.label.ends_with("book1")) continue;
      // As above, the input size cancels: lz4's compressed size over level 1's is level 1's ratio
      // relative to lz4's.
      const double r = double(row.figures[lz4].compressed) / double(row.figures[fast].compressed);
      std::snprintf(text, sizeof text,
                    "- level 1 ratio on %s: %.3f times lz4 -1's (target 0.95): %s",
                    row.label.c_str(), r, verdict(r >= 0.95).c_str());
      report.line(text);
    }
  }
  if (fast >= 0 && large != nullptr) {
    const double r = large->figures[fast].every_core / large->figures[fast].one_thread;
    std::snprintf(text, sizeof text,
                  "- level 1 on every core, %s: %.2f times its one-thread speed (target 5): %s",
                  large->label.c_str(), r, verdict(r >= 5).c_str());
    report.line(text);
  }
}

int run(const TableOptions& options) {
  // Returns 2 when there is nothing to measure or a file cannot be read, 1 when a stream check
  // failed, and 0 otherwise.
  std::vector<fs::path> paths;
  for (const std::string& p : options.paths) paths.emplace_back(p);
  if (paths.empty()) paths = corpus_files(options.corpus_dir);
  if (paths.empty()) {
    std::fprintf(stderr, "korvandel_level_table: no files (corpus folder '%s')\n",
                 options.corpus_dir.c_str());
    return 2;
  }
  // One list serves every input, so workspaces and contexts are reused from row to row.
  std::vector<Contender> contenders = contenders_for(options);
  const unsigned threads = every_core(options.threads);
  std::vector<InputRow> files;
  Bytes whole_bytes;
  // Everything is loaded before the first measurement, so an unreadable file ends the run at once
  // and not after minutes of timing. The price is memory: each file is held in its own row and
  // again in whole_bytes.
  for (const fs::path& path : paths) {
    InputRow row;
    row.label =
        options.paths.empty() ? fs::relative(path, options.corpus_dir).string() : path.string();
    if (!read_file(path, row.bytes)) {
      std::fprintf(stderr, "korvandel_level_table: cannot read %s\n", path.c_str());
      return 2;
    }
    whole_bytes.insert(whole_bytes.end(), row.bytes.begin(), row.bytes.end());
    files.push_back(std::move(row));
  }

  Report report;
  char heading[256];
  std::snprintf(heading, sizeof heading,
                "Every core: %u threads. Medians of %d compression and %d decompression runs.",
                threads, options.runs, options.decode_runs);
  report.line(heading);
  report.line("");
  report.line(
      "| input | codec | size | compressed | ratio | comp MB/s 1T | comp MB/s all | dec MB/s |");
  report.line("|---|---|---|---|---|---|---|---|");
  bool ok = true;
  if (options.files) {
    for (InputRow& row : files) {
      // measure stands before the && on purpose: with `ok && measure(...)` the first failure would
      // skip the measuring of all later inputs, and their rows would have no figures to print.
      ok = measure(row, contenders, options, threads) && ok;
      print_row(report, row, contenders);
    }
  }
  InputRow whole;
  whole.label = "all files as one input";
  // A copy, because whole_bytes is still needed below as the pattern for the large input.
  whole.bytes = whole_bytes;
  ok = measure(whole, contenders, options, threads) && ok;
  print_row(report, whole, contenders);
  InputRow large;
  // Without the test for empty bytes the loop below would add nothing in each round and not end.
  const bool has_large = options.large_size != 0 && !whole_bytes.empty();
  if (has_large) {
    large.label = "all files repeated to " + std::to_string(options.large_size >> 20) + " MiB";
    large.bytes.reserve(options.large_size);
    // Repeats whole copies and cuts the last to fit: 30 MiB of files and a 64 MiB target give 30 +
    // 30 + 4. Files that together exceed the target contribute just their first part.
    while (large.bytes.size() < options.large_size) {
      const size_t take =
          std::min<size_t>(whole_bytes.size(), options.large_size - large.bytes.size());
      large.bytes.insert(large.bytes.end(), whole_bytes.begin(),
                         whole_bytes.begin() + static_cast<ptrdiff_t>(take));
    }
    ok = measure(large, contenders, options, threads) && ok;
    print_row(report, large, contenders);
  }
  // With --no-files the rows were loaded but not measured, and their figures are empty, so an
  // empty list is passed: indexing those figures would go out of bounds.
  print_checks(report, options.files ? files : std::vector<InputRow>{}, &whole,
               has_large ? &large : nullptr, contenders);
  if (!options.markdown_path.empty()) {
    std::ofstream out(options.markdown_path);
    out << report.text;
  }
  if (!ok) std::printf("*** some streams FAILED their checks\n");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace korvandel::suite

int main(int argc, char** argv) {
  korvandel::suite::TableOptions options;
  if (!korvandel::suite::parse(argc, argv, options)) {
    korvandel::suite::usage();
    return 2;
  }
  return korvandel::suite::run(options);
}
