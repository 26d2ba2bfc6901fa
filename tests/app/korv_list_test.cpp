// korv --list over a file with no index: it is measured by decoding it, and
// that decoding draws the progress line as every other mode does, as -q,
// --progress and --no-progress ask.
#include "korv_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvandel::korv {
namespace {

// A bare stream of `size` bytes of text in a file of its own, gone with the
// fixture.
class KorvListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/korv_list_testXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    std::vector<uint8_t> data(SIZE);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>("listed text "[i % 12]);
    std::vector<uint8_t> stream(compress_bound(data.size()));
    const CodecResult r = compress(data.data(), data.size(), stream.data(), stream.size());
    ASSERT_EQ(r.status, CodecStatus::ok);
    ASSERT_EQ(::write(fd, stream.data(), r.size), static_cast<ssize_t>(r.size));
    ::close(fd);
  }
  void TearDown() override {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  static constexpr size_t SIZE = 5000;
  std::string path_;
};

TEST_F(KorvListTest, MeasuringByDecodingDrawsProgressAsAsked) {
  // Standard error is no terminal under the tests, so only --progress draws.
  const struct {
    const char* name;
    Choice progress;
    Verbosity verbosity;
    bool drawn;
  } cases[] = {
      {"--progress", Choice::always, Verbosity::normal, true},
      {"--progress -q", Choice::always, Verbosity::quiet, true},
      {"--no-progress", Choice::never, Verbosity::normal, false},
      {"neither, off a terminal", Choice::automatic, Verbosity::normal, false},
  };
  for (const auto& c : cases) {
    if (c.progress == Choice::automatic && isatty(STDERR_FILENO) != 0) continue;
    KorvOptions options;
    options.mode = Mode::list;
    options.progress = c.progress;
    options.verbosity = c.verbosity;
    RunContext run{options, ProgressLine{}, 0644, size_t{1} << 30, CompressionBudget{}, {}};
    Listing total;
    ASSERT_TRUE(list_input(run, path_, total)) << c.name;
    EXPECT_EQ(total.decoded_size, SIZE) << c.name;
    EXPECT_EQ(total.frames, 0u) << c.name << ": a bare stream has no frames";
    EXPECT_EQ(run.progress.enabled, c.drawn) << c.name;
  }
}

}  // namespace
}  // namespace korvandel::korv
