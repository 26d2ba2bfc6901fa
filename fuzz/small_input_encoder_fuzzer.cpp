// The small-input encoder against the exhaustive reference: identical
// stream and counters required. Its tables live on from one input to the
// next in one workspace, as in a compressor object, so entries an earlier
// input left behind are exercised too.
//
// The first byte picks the form: even, the rest is the input (cut to the
// largest small input); odd, the rest is tiled, each tile twisted, to a
// length between 35 bytes and the largest small input, so that repeats come
// at many distances.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "exhaustive_searcher.h"
#include "small_input_encoder.h"
#include "stream_format.h"
#include "support/encoding_checks.h"

namespace {

using korvandel::SMALL_INPUT_MAX;

struct Tables {
  std::vector<uint8_t> workspace = std::vector<uint8_t>(
      korvandel::small_input_workspace_size(SMALL_INPUT_MAX, korvandel::SLOTS_FOR_KEPT_TABLES));
  korvandel::SmallTablesState state{0, 0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<uint8_t> input;
  if (data[0] % 2 == 0) {
    input.assign(data + 1, data + 1 + std::min<size_t>(size - 1, SMALL_INPUT_MAX));
  } else {
    const size_t length = 35 + (size_t{data[0]} * 97 + size) % (SMALL_INPUT_MAX - 34);
    input = korvandel_fuzz::tiled(data + 1, size - 1, length, 1 + data[0] % 13);
  }
  static Tables tables;
  korvandel_fuzz::Encoding small;
  small.stream.resize(korvandel::max_encoded_size(input.size()));
  const uint32_t count = korvandel::encode_small_input(
      input.data(), static_cast<uint32_t>(input.size()), small.stream.data(),
      tables.workspace.data(), tables.state, size * 0x9E3779B97F4A7C15ull, &small.stats,
      1 + (size + data[0]) % korvandel::SLOTS_FOR_KEPT_TABLES);
  small.stream.resize(count);

  korvandel::ExhaustiveSearchState exhaustive{input.data()};
  korvandel_fuzz::check_same_encoding(
      small, korvandel_fuzz::encode_with(input, korvandel::make_exhaustive_searcher(exhaustive)));
  return 0;
}
