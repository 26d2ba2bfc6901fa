// Encoder and decoder together: decoding what the encoder wrote gives the
// input back, and the stream passes the decoder's validity checks, for
// generated inputs and for the corpus files. The window searcher is a
// parameter: each searcher kind names how much of every corpus file it can
// code in a test's time (the exhaustive reference scans whole windows, so it
// takes a prefix).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "occurrence_searcher.h"
#include "stream_format.h"
#include "support/encoding_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVANDEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANDEL_TEST_SANITIZED 1
#endif
#endif

namespace korvandel {
namespace {

using namespace testing_support;

struct PreparedSearcher {
  std::shared_ptr<void> state;  // keeps what `searcher` points into
  WindowSearcher searcher;
};

struct SearcherKind {
  const char* name;
  PreparedSearcher (*prepare)(const Bytes& input);
  size_t corpus_prefix;  // bytes of each corpus file to code; 0 for whole files
};

PreparedSearcher prepare_exhaustive(const Bytes& input) {
  auto state = std::make_shared<ExhaustiveSearchState>(ExhaustiveSearchState{input.data()});
  return {state, make_exhaustive_searcher(*state)};
}

struct OccurrenceSearchState {
  std::unique_ptr<uint8_t[]> workspace;
};

PreparedSearcher prepare_occurrence(const Bytes& input) {
  const auto size = static_cast<uint32_t>(input.size());
  auto state = std::make_shared<OccurrenceSearchState>();
  state->workspace.reset(new uint8_t[occurrence_searcher_workspace_size(size)]);
  return {state, make_occurrence_searcher(input.data(), size, state->workspace.get(), 0x5eed)};
}

#ifdef KORVANDEL_TEST_SANITIZED
constexpr size_t EXHAUSTIVE_CORPUS_PREFIX = 12 * 1024;
#else
constexpr size_t EXHAUSTIVE_CORPUS_PREFIX = 32 * 1024;
#endif

const std::vector<SearcherKind>& searcher_kinds() {
  static const std::vector<SearcherKind> kinds = {
      {"exhaustive", prepare_exhaustive, EXHAUSTIVE_CORPUS_PREFIX},
      {"occurrence", prepare_occurrence, 0},
  };
  return kinds;
}

std::string kind_name(const ::testing::TestParamInfo<SearcherKind>& param_info) {
  return param_info.param.name;
}

// Encodes with the searcher, then decodes the stream as it is into an output
// of exactly the input size.
void expect_round_trip(const Bytes& input, const SearcherKind& kind) {
  const PreparedSearcher prepared = kind.prepare(input);
  const Encoded e = encode_with(input, prepared.searcher);
  ASSERT_LE(e.stream.size(), max_encoded_size(input.size()));
  const Bytes& stream = e.stream;
  const auto stream_size = static_cast<uint32_t>(e.stream.size());

  const StreamMeasure measured = measure_stream(stream.data(), stream_size);
  EXPECT_TRUE(measured.valid);
  EXPECT_EQ(measured.decoded_size, input.size());

  Bytes output(input.size());
  const DecodeResult r = decode_buffer(stream.data(), stream_size, output.data(), output.size());
  ASSERT_EQ(r.status, DecodeStatus::ok);
  ASSERT_EQ(r.produced, input.size());
  output.resize(r.produced);
  // Not EXPECT_EQ on the vectors: a mismatch in a large input would print
  // all of it.
  const auto mismatch = std::mismatch(output.begin(), output.end(), input.begin());
  EXPECT_TRUE(mismatch.first == output.end())
      << "first difference at byte " << (mismatch.first - output.begin()) << " of " << input.size();
}

// ---------------------------------------------------------------------------
// Generated inputs.

std::vector<Bytes> generated_inputs() {
  std::mt19937 rng(2024);
  const auto random_bytes = [&](size_t size, uint32_t values) {
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(values == 256 ? rng() : 'a' + rng() % values);
    return out;
  };
  std::vector<Bytes> inputs;
  inputs.push_back({});
  for (size_t size = 1; size <= 40; ++size) {
    inputs.push_back(Bytes(size, 0));
    inputs.push_back(Bytes(size, 0xFF));
    inputs.push_back(random_bytes(size, 256));
    inputs.push_back(random_bytes(size, 2));
    inputs.push_back(quad_unique_bytes(size));
  }
  // Runs of one value, and runs of varying lengths one after the other.
  for (size_t size : {38u, 39u, 41u, 45u, 71u, 100u, 1000u, 9000u})
    inputs.push_back(Bytes(size, 0));
  Bytes runs;
  while (runs.size() < 20000) runs.insert(runs.end(), 1 + rng() % 60, static_cast<uint8_t>(rng()));
  inputs.push_back(runs);
  // Periodic patterns: each period from 1 to 70, then longer ones that reach
  // past the tiny and the near window.
  std::vector<size_t> periods;
  for (size_t period = 1; period <= 70; ++period) periods.push_back(period);
  for (size_t period : {100u, 255u, 1000u, 8191u, 8192u, 8200u}) periods.push_back(period);
  for (size_t period : periods) {
    const Bytes unit = random_bytes(period, period % 3 == 0 ? 3 : 256);
    Bytes periodic;
    while (periodic.size() < std::max<size_t>(600, 3 * period + 100)) {
      periodic.insert(periodic.end(), unit.begin(), unit.end());
    }
    periodic.resize(periodic.size() - rng() % std::min<size_t>(period, 64));
    inputs.push_back(periodic);
  }
  // Random data, with and without repeats, and text-like data.
  inputs.push_back(random_bytes(30000, 256));
  inputs.push_back(random_bytes(30000, 2));
  inputs.push_back(random_bytes(30000, 4));
  inputs.push_back(quad_unique_bytes(30000));
  Bytes text;
  const char* words[] = {"compress ", "the ",     "window ", "of ",      "tokens ",
                         "and ",      "literal ", "runs ",   "matches\n"};
  while (text.size() < 30000) {
    for (const char* c = words[rng() % 9]; *c != 0; ++c) text.push_back(static_cast<uint8_t>(*c));
  }
  inputs.push_back(text);
  return inputs;
}

class RoundTripGeneratedTest : public ::testing::TestWithParam<SearcherKind> {};

TEST_P(RoundTripGeneratedTest, DecodingGivesTheInputBack) {
  for (const Bytes& input : generated_inputs()) {
    SCOPED_TRACE(::testing::Message() << "input of " << input.size() << " bytes");
    expect_round_trip(input, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Searchers, RoundTripGeneratedTest, ::testing::ValuesIn(searcher_kinds()),
                         kind_name);

// ---------------------------------------------------------------------------
// Corpus files, one test per file and searcher kind.

const std::string CORPUS_DIR = KORVANDEL_CORPUS_DIR;

// Relative paths of the corpus files, or one empty entry when the folder is
// absent (its test then skips).
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  std::error_code error;
  if (std::filesystem::is_directory(CORPUS_DIR, error)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORPUS_DIR, error)) {
      if (entry.is_regular_file()) {
        files.push_back(std::filesystem::relative(entry.path(), CORPUS_DIR).generic_string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) files.push_back("");
  return files;
}

using CorpusParam = std::tuple<SearcherKind, std::string>;

std::string corpus_name(const ::testing::TestParamInfo<CorpusParam>& param_info) {
  std::string name = std::string(std::get<0>(param_info.param).name) + "_" +
                     (std::get<1>(param_info.param).empty() ? std::string("no_corpus")
                                                            : std::get<1>(param_info.param));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class RoundTripCorpusTest : public ::testing::TestWithParam<CorpusParam> {};

TEST_P(RoundTripCorpusTest, DecodingGivesTheFileBack) {
  const auto& [kind, relative] = GetParam();
  if (relative.empty()) GTEST_SKIP() << "corpus folder " << CORPUS_DIR << " is absent";
  std::ifstream file(std::filesystem::path(CORPUS_DIR) / relative, std::ios::binary);
  ASSERT_TRUE(file) << relative;
  Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (kind.corpus_prefix != 0 && input.size() > kind.corpus_prefix)
    input.resize(kind.corpus_prefix);
  expect_round_trip(input, kind);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTripCorpusTest,
                         ::testing::Combine(::testing::ValuesIn(searcher_kinds()),
                                            ::testing::ValuesIn(corpus_files())),
                         corpus_name);

}  // namespace
}  // namespace korvandel
