// The small-input encoder against the exhaustive reference: the same stream
// and counters on the searcher's hard inputs cut to sizes around every edge
// the small encoder has (the tail guard, the tiny window, its largest input),
// on corpus pieces, and, since its tables outlive a call, in one workspace
// across many calls of other sizes and contents, from a workspace of
// garbage, and when the base of its entries runs out.
#include "small_input_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stream_format.h"
#include "support/encoding_test_support.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using testing_support::Bytes;
using testing_support::GeneratedInput;

struct SmallEncoding {
  Bytes stream;
  EncodeStats stats;
};

// Encodes into a buffer of exactly the worst-case size, so that a sanitizer
// sees any write past it.
SmallEncoding encode_small(const Bytes& input, void* workspace, SmallTablesState& state,
                           uint64_t seed, uint32_t slots_per_position = SLOTS_FOR_KEPT_TABLES) {
  SmallEncoding e{Bytes(max_encoded_size(input.size())), EncodeStats{0, 0, 0}};
  const uint32_t count =
      encode_small_input(input.data(), static_cast<uint32_t>(input.size()), e.stream.data(),
                         workspace, state, seed, &e.stats, slots_per_position);
  EXPECT_LE(count, e.stream.size());
  e.stream.resize(std::min<size_t>(count, e.stream.size()));
  return e;
}

SmallEncoding encode_small_fresh(const Bytes& input, uint64_t seed,
                                 uint32_t slots_per_position = SLOTS_FOR_ONE_CALL) {
  std::vector<uint8_t> workspace(
      small_input_workspace_size(static_cast<uint32_t>(input.size()), SLOTS_FOR_KEPT_TABLES));
  SmallTablesState state{0, 0};
  return encode_small(input, workspace.data(), state, seed, slots_per_position);
}

// The exhaustive answers, asked only where a 4-byte string repeats.
testing_support::Encoded encode_reference(const Bytes& input) {
  testing_support::RepeatFilteredSearch filtered;
  testing_support::prepare_repeat_filtered_search(filtered, input);
  return testing_support::encode_with(input,
                                      testing_support::make_repeat_filtered_searcher(filtered));
}

void expect_reference_encoding(const SmallEncoding& got, const Bytes& input) {
  const testing_support::Encoded want = encode_reference(input);
  EXPECT_EQ(got.stream.size(), want.stream.size());
  EXPECT_TRUE(got.stream == want.stream) << "streams differ";
  EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
}

// Sizes at the edges: nothing asked below 35 bytes, the tiny window's span,
// the near window's, and the largest small input.
const uint32_t EDGE_SIZES[] = {0,  1,  8,  33,   34,   35,   36,   40,   64,
                               65, 66, 97, 1000, 4096, 8191, 8192, 8224, SMALL_INPUT_MAX};

// Keys planted 31 and 32 bytes apart (the tiny window's edge), one recurring
// many times inside the tiny window, and long runs with a break.
std::vector<GeneratedInput> small_extras() {
  using testing_support::planted_key_bytes;
  return {
      {"key_at_tiny_edge",
       [] {
         return planted_key_bytes(SMALL_INPUT_MAX,
                                  {{100, 0}, {131, 0}, {200, 1}, {232, 1}, {4000, 0}, {8100, 1}});
       }},
      {"key_crowding_tiny_window",
       [] {
         std::vector<std::pair<uint32_t, uint8_t>> plants;
         for (uint32_t at = 3000; at < 3200; at += 5) plants.push_back({at, 2});
         return planted_key_bytes(SMALL_INPUT_MAX, plants);
       }},
      {"runs_with_breaks",
       [] {
         Bytes bytes(SMALL_INPUT_MAX, 'a');
         for (size_t at = 97; at < bytes.size(); at += 211) bytes[at] = 'b';
         return bytes;
       }},
  };
}

struct EdgeCase {
  GeneratedInput input;
  uint32_t size;
};

void PrintTo(const EdgeCase& c, std::ostream* out) {
  *out << c.input.name << " cut to " << c.size;
}

std::vector<EdgeCase> edge_cases() {
  std::vector<EdgeCase> cases;
  for (const GeneratedInput& input : testing_support::hard_inputs(small_extras())) {
    // The inputs made for windows far beyond a small input's reach add
    // nothing once cut to its size.
    if (input.name.find("crossing") != std::string::npos || input.name.find("period_2") == 0 ||
        input.name.find("beyond") != std::string::npos) {
      continue;
    }
    for (const uint32_t size : EDGE_SIZES) cases.push_back({input, size});
  }
  return cases;
}

class SmallInputEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(SmallInputEdgeTest, SameStreamAndCountersAsTheReference) {
  Bytes input = GetParam().input.make();
  input.resize(std::min<size_t>(input.size(), GetParam().size));
  expect_reference_encoding(encode_small_fresh(input, 0x5EED), input);
}

INSTANTIATE_TEST_SUITE_P(SmallInputEncoder, SmallInputEdgeTest, testing::ValuesIn(edge_cases()),
                         [](const testing::TestParamInfo<EdgeCase>& param_info) {
                           return param_info.param.input.name + "_" +
                                  std::to_string(param_info.param.size);
                         });

Bytes read_corpus(const char* relative) {
  std::ifstream file(std::filesystem::path(KORVANDEL_CORPUS_DIR) / relative, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Pieces of 1 KiB, 4 KiB and the largest size from the start and the middle of
// text, markup, a binary and an image, against the reference.
TEST(SmallInputEncoderTest, CorpusPiecesMatchTheReference) {
  const char* const FILES[] = {"silesia/dickens", "silesia/xml", "silesia/ooffice",
                               "snappy/fireworks.jpeg", "calgary/geo"};
  for (const char* file : FILES) {
    const Bytes whole = read_corpus(file);
    if (whole.empty())
      GTEST_SKIP() << "corpus file " << file << " is absent from " << KORVANDEL_CORPUS_DIR;
    for (const size_t size : {size_t{1024}, size_t{4096}, size_t{SMALL_INPUT_MAX}}) {
      for (const size_t start : {size_t{0}, whole.size() / 2}) {
        const size_t end = std::min(whole.size(), start + size);
        const Bytes piece(whole.begin() + static_cast<ptrdiff_t>(start),
                          whole.begin() + static_cast<ptrdiff_t>(end));
        SCOPED_TRACE(std::string(file) + " at " + std::to_string(start) + ", " +
                     std::to_string(piece.size()) + " bytes");
        expect_reference_encoding(encode_small_fresh(piece, start + size), piece);
      }
    }
  }
}

// Inputs of one shape at another call's offset, so that an entry left by an
// earlier call would point at bytes that look like a match.
Bytes shifted_words(size_t size, uint32_t seed) {
  return testing_support::wordy_bytes(size, seed % 3);
}

TEST(SmallInputEncoderTest, OneWorkspaceServesCallsOfAnySizeInAnyOrder) {
  std::vector<uint8_t> workspace(
      small_input_workspace_size(SMALL_INPUT_MAX, SLOTS_FOR_KEPT_TABLES));
  SmallTablesState state{0, 0};
  std::mt19937 generator(7);
  // Growing, shrinking and repeated sizes, with contents that share words.
  std::vector<uint32_t> sizes = {4096, 4096, 100, SMALL_INPUT_MAX, 40, 1024, 8000, 35, 0, 2000};
  for (int extra = 0; extra < 60; ++extra) sizes.push_back(generator() % (SMALL_INPUT_MAX + 1));
  uint32_t call = 0;
  for (const uint32_t size : sizes) {
    const Bytes input =
        call % 4 == 3 ? testing_support::random_bytes(size, 4, call) : shifted_words(size, call);
    SCOPED_TRACE("call " + std::to_string(call) + " of " + std::to_string(size) + " bytes");
    // The slot count changes from call to call too: the tables grow and
    // shrink at their end.
    const uint32_t slots_per_position[] = {SLOTS_FOR_KEPT_TABLES, 1, SLOTS_FOR_ONE_CALL, 3};
    const SmallEncoding reused =
        encode_small(input, workspace.data(), state, call, slots_per_position[call % 4]);
    const SmallEncoding fresh = encode_small_fresh(input, call + 1000);
    EXPECT_TRUE(reused.stream == fresh.stream) << "streams differ";
    EXPECT_EQ(reused.stats.full_literal_runs, fresh.stats.full_literal_runs);
    EXPECT_EQ(reused.stats.tiny_window_tiny_matches, fresh.stats.tiny_window_tiny_matches);
    ++call;
  }
  // The reference itself, for a few of them.
  const Bytes last = shifted_words(6000, 1);
  expect_reference_encoding(encode_small(last, workspace.data(), state, 99), last);
}

// However many slots the tables have, down to one per position (where most
// probes meet another key), the stream is the same.
TEST(SmallInputEncoderTest, SlotCountsNeverChangeTheStream) {
  for (const uint32_t size : {uint32_t{1000}, SMALL_INPUT_MAX}) {
    for (uint32_t kind = 0; kind < 3; ++kind) {
      const Bytes input = kind == 0   ? testing_support::wordy_bytes(size, 12)
                          : kind == 1 ? testing_support::random_bytes(size, 256, 13)
                                      : testing_support::random_bytes(size, 3, 14);
      const SmallEncoding want = encode_small_fresh(input, 1, SLOTS_FOR_KEPT_TABLES);
      for (uint32_t slots = 1; slots < SLOTS_FOR_KEPT_TABLES; ++slots) {
        const SmallEncoding got = encode_small_fresh(input, slots, slots);
        EXPECT_TRUE(got.stream == want.stream) << slots << " slots, input " << kind;
        EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
      }
    }
  }
}

// Slots past the cleared ones are never trusted: a workspace of all ones,
// which as entries would all lie above any base, gives the same stream.
TEST(SmallInputEncoderTest, WorkspaceContentsAreIgnored) {
  const Bytes input = testing_support::wordy_bytes(SMALL_INPUT_MAX, 4);
  std::vector<uint8_t> workspace(
      small_input_workspace_size(SMALL_INPUT_MAX, SLOTS_FOR_KEPT_TABLES) + 3, 0xFF);
  SmallTablesState state{0, 0};
  // An unaligned start, too.
  expect_reference_encoding(encode_small(input, workspace.data() + 3, state, 1), input);
  // A shorter input first, then a longer one needing slots the first did not clear.
  std::fill(workspace.begin(), workspace.end(), 0xFF);
  state = SmallTablesState{0, 0};
  const Bytes short_input(input.begin(), input.begin() + 500);
  expect_reference_encoding(encode_small(short_input, workspace.data(), state, 2), short_input);
  expect_reference_encoding(encode_small(input, workspace.data(), state, 3), input);
}

// When the base would pass what positions leave room for, the tables are
// cleared and the base starts over; entries of the call before must not
// count then.
TEST(SmallInputEncoderTest, BaseRunningOutStartsTheTablesOver) {
  const Bytes input = testing_support::wordy_bytes(4096, 5);
  std::vector<uint8_t> workspace(
      small_input_workspace_size(SMALL_INPUT_MAX, SLOTS_FOR_KEPT_TABLES));
  SmallTablesState state{0, 0};
  encode_small(input, workspace.data(), state, 1);
  // Pretend many calls went by: the next base is the last one that fits.
  state.next_base = UINT32_MAX - SMALL_INPUT_MAX;
  const Bytes other = testing_support::wordy_bytes(4096, 6);
  expect_reference_encoding(encode_small(other, workspace.data(), state, 2), other);
  EXPECT_EQ(state.next_base, UINT32_MAX - SMALL_INPUT_MAX + 4096);
  // One past it: the base starts again from 1, with entries of the calls
  // before now far above it.
  expect_reference_encoding(encode_small(input, workspace.data(), state, 3), input);
  EXPECT_EQ(state.next_base, 1u + 4096);
  expect_reference_encoding(encode_small(other, workspace.data(), state, 4), other);
}

}  // namespace
}  // namespace korvandel
