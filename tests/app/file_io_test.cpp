// The front ends' file handling where a process alone can show it: putting
// a finished output in place without replacing a file that has its name,
// by each of the ways the file systems allow.
#include "file_io.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace korvandel {
namespace {

namespace fs = std::filesystem;

// Exercises the last step of writing a file, giving a finished output its real name, in a fresh
// folder for each test that is removed when the test ends. The two ways of publishing without
// replacing run through the same checks: 0 and the temporary name gone when the target was free,
// EEXIST and both files untouched when it was taken. Committing an output file builds on that rule
// but also removes its temporary file on failure. The last test covers the length limits on names
// and paths.
struct Folder {
  fs::path path;
  Folder() {
    std::random_device random;
    // The random number keeps test runs that share the temporary directory from meeting in one
    // folder, since create_directories accepts a folder that already exists.
    path = fs::temp_directory_path() / ("korvandel-file-io-" + std::to_string(random()));
    fs::create_directories(path);
  }
  ~Folder() {
    // The overload taking an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void put(const fs::path& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next step reads or renames it.
  std::ofstream(path, std::ios::binary) << text;
}

// Opening follows symbolic links. A file that cannot be opened reads as an empty string, so
// comparing with a non-empty text also proves that the file is there.
std::string text_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using Publish = int (*)(const char*, const char*);

struct Way {
  const char* name;
  Publish publish;
};

class PublishWithoutReplacingTest : public ::testing::TestWithParam<Way> {};

TEST_P(PublishWithoutReplacingTest, TakesAFreeName) {
  Folder folder;
  put(folder.path / "new", "new");
  ASSERT_EQ(GetParam().publish((folder.path / "new").c_str(), (folder.path / "out").c_str()), 0);
  EXPECT_EQ(text_of(folder.path / "out"), "new");
  EXPECT_FALSE(fs::exists(folder.path / "new")) << "the temporary name is gone";
}

// The dangling link is the subtle case: a test for existence that follows links would call its
// name free, yet it must be refused like the others.
TEST_P(PublishWithoutReplacingTest, KeepsWhateverHasTheName) {
  Folder folder;
  put(folder.path / "victim", "victim");
  fs::create_symlink("victim", folder.path / "link");
  fs::create_symlink("nowhere", folder.path / "dangling");
  put(folder.path / "file", "file");
  for (const char* taken : {"file", "link", "dangling"}) {
    put(folder.path / "new", "new");
    EXPECT_EQ(GetParam().publish((folder.path / "new").c_str(), (folder.path / taken).c_str()),
              EEXIST)
        << taken;
    EXPECT_EQ(text_of(folder.path / "new"), "new") << "the output is left for its owner to remove";
  }
  EXPECT_EQ(text_of(folder.path / "file"), "file");
  // An unchanged victim shows that nothing was written through the link, which the check on the
  // link itself would miss.
  EXPECT_EQ(text_of(folder.path / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(folder.path / "link"));
  EXPECT_EQ(fs::read_symlink(folder.path / "dangling"), "nowhere");
}

INSTANTIATE_TEST_SUITE_P(Ways, PublishWithoutReplacingTest,
                         ::testing::Values(Way{"rename", rename_without_replacing},
                                           Way{"link", link_without_replacing}),
                         [](const ::testing::TestParamInfo<Way>& param_info) {
                           // googletest appends this to the test's name, so a way's name may hold
                           // only letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

TEST(CommitOutputFileTest, KeepingAnExistingFileFailsAndRemovesTheTemporaryFile) {
  Folder folder;
  const std::string target = (folder.path / "out").string();
  OutputFile output;
  ASSERT_EQ(create_output_file(target, 0644, output), 0);
  ASSERT_EQ(write_all(output.handle.fd, reinterpret_cast<const uint8_t*>("new"), 3), 0);
  // The target appears only after the output was opened, as when another program takes the name
  // meanwhile, so the refusal has to come from the commit.
  put(target, "old");
  EXPECT_EQ(commit_output_file(output, nullptr, Existing::keep), EEXIST);
  EXPECT_EQ(text_of(target), "old");
  // One entry left means that only the target remains and the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);

  OutputFile replacing;
  ASSERT_EQ(create_output_file(target, 0644, replacing), 0);
  ASSERT_EQ(write_all(replacing.handle.fd, reinterpret_cast<const uint8_t*>("new"), 3), 0);
  EXPECT_EQ(commit_output_file(replacing, nullptr, Existing::replace), 0);
  EXPECT_EQ(text_of(target), "new");
}

size_t entries(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// An unnamed temporary output: nothing in the folder until it is committed,
// and then exactly the target; a file kept, a file replaced only once the
// new one is complete, nothing left by a discard. Where the file system has
// no unnamed files the named way gives the same outcomes.
TEST(CommitOutputFileTest, AnUnnamedOutputShowsOnlyOnceCommitted) {
  Folder folder;
  const std::string target = (folder.path / "out").string();
  const auto* bytes = reinterpret_cast<const uint8_t*>("new");
  {
    OutputFile output;
    ASSERT_EQ(create_output_file(target, 0640, output, nullptr, Temporary::unnamed_where_possible),
              0);
    ASSERT_EQ(write_all(output.handle.fd, bytes, 3), 0);
    if (output.unnamed) {
      EXPECT_EQ(entries(folder.path), 0u);
    }
    EXPECT_EQ(commit_output_file(output, nullptr, Existing::keep), 0);
    EXPECT_EQ(text_of(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(folder.path), 1u);
  }
  put(target, "old");
  {
    OutputFile kept;
    ASSERT_EQ(create_output_file(target, 0644, kept, nullptr, Temporary::unnamed_where_possible),
              0);
    ASSERT_EQ(write_all(kept.handle.fd, bytes, 3), 0);
    EXPECT_EQ(commit_output_file(kept, nullptr, Existing::keep), EEXIST);
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(entries(folder.path), 1u);
  }
  {
    OutputFile discarded;
    ASSERT_EQ(
        create_output_file(target, 0644, discarded, nullptr, Temporary::unnamed_where_possible), 0);
    ASSERT_EQ(write_all(discarded.handle.fd, bytes, 3), 0);
    discard_output_file(discarded);
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(entries(folder.path), 1u);
  }
  {
    OutputFile replacing;
    ASSERT_EQ(
        create_output_file(target, 0644, replacing, nullptr, Temporary::unnamed_where_possible), 0);
    ASSERT_EQ(write_all(replacing.handle.fd, bytes, 3), 0);
    EXPECT_EQ(text_of(target), "old") << "replaced before it was complete";
    EXPECT_EQ(commit_output_file(replacing, nullptr, Existing::replace), 0);
    EXPECT_EQ(text_of(target), "new");
    EXPECT_EQ(entries(folder.path), 1u);
  }
}

// When an output waits for the disk before it takes its name: always, or
// only where a crash could lose data, which is where it replaces a file. A
// free name, or a file kept, loses nothing; the output is in place all the
// same. The temporary file's kind does not change the answer, nor do final
// bits that deny writing.
TEST(CommitOutputFileTest, FlushesWhereTheFlushPolicySaysSo) {
  struct Case {
    Temporary kind;
    Flush flush;
    Existing existing;
    bool file_there;
    int result;
    bool flushed;
  };
  const Case cases[] = {
      {Temporary::named, Flush::always, Existing::replace, false, 0, true},
      {Temporary::named, Flush::always, Existing::keep, false, 0, true},
      {Temporary::unnamed_where_possible, Flush::always, Existing::replace, true, 0, true},
      {Temporary::named, Flush::where_data_could_be_lost, Existing::replace, false, 0, false},
      {Temporary::named, Flush::where_data_could_be_lost, Existing::keep, false, 0, false},
      {Temporary::named, Flush::where_data_could_be_lost, Existing::replace, true, 0, true},
      {Temporary::named, Flush::where_data_could_be_lost, Existing::keep, true, EEXIST, false},
      {Temporary::unnamed_where_possible, Flush::where_data_could_be_lost, Existing::replace, false,
       0, false},
      {Temporary::unnamed_where_possible, Flush::where_data_could_be_lost, Existing::keep, false, 0,
       false},
      {Temporary::unnamed_where_possible, Flush::where_data_could_be_lost, Existing::replace, true,
       0, true},
      {Temporary::unnamed_where_possible, Flush::where_data_could_be_lost, Existing::keep, true,
       EEXIST, false},
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>("new");
  for (const Case& c : cases) {
    for (const uint32_t mode : {0644u, 0444u}) {
      const std::string name = std::string(c.kind == Temporary::named ? "named" : "unnamed") +
                               (c.flush == Flush::always ? ", always" : ", where lost") +
                               (c.existing == Existing::replace ? ", replace" : ", keep") +
                               (c.file_there ? ", a file there" : ", a free name") + ", mode " +
                               std::to_string(mode);
      Folder folder;
      const std::string target = (folder.path / "out").string();
      if (c.file_there) put(target, "old");
      OutputFile output;
      ASSERT_EQ(create_output_file(target, mode, output, nullptr, c.kind), 0) << name;
      output.flush = c.flush;
      ASSERT_EQ(write_all(output.handle.fd, bytes, 3), 0) << name;
      EXPECT_EQ(commit_output_file(output, nullptr, c.existing), c.result) << name;
      EXPECT_EQ(output.flushed, c.flushed) << name;
      EXPECT_EQ(text_of(target), c.result == 0 ? "new" : "old") << name;
      EXPECT_EQ(entries(folder.path), 1u) << name << ": the temporary file is gone";
      EXPECT_TRUE(output.temporary.empty()) << name;
    }
  }
}

// A signal that breaks off a blocking read (a handler installed without
// SA_RESTART) is no failure: the read is made again and the transfer gets
// every byte the writer sends, in two pieces.
extern "C" void note_alarm(int) {}

TEST(DescriptorIoTest, AReadBrokenOffByASignalIsMadeAgain) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FileHandle reading(ends[0]);
  FileHandle writing(ends[1]);
  struct sigaction action {};
  action.sa_handler = note_alarm;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_all(writing.fd, reinterpret_cast<const uint8_t*>("first"), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(writing.fd, reinterpret_cast<const uint8_t*>("later"), 5);
  });
  // The signal comes to this thread while it waits for the first piece.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  struct itimerval soon {};
  soon.it_value.tv_usec = 50000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &soon, nullptr), 0);
  uint8_t got[10] = {};
  int error = 0;
  const int64_t count = read_up_to(reading.fd, got, sizeof got, error);
  writer.join();
  sigaction(SIGALRM, &previous, nullptr);
  ASSERT_EQ(count, 10) << "errno " << error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 10), "firstlater");
}

TEST(OutputNameFitsTest, NamesAndPathsAreCheckedAgainstTheFileSystemsLimits) {
  Folder folder;
  const std::string in = folder.path.string() + "/";
  EXPECT_EQ(check_output_name_fits(in + std::string(255, 'n')), 0);
  EXPECT_EQ(check_output_name_fits(in + std::string(256, 'n')), ENAMETOOLONG);
  EXPECT_EQ(check_output_name_fits(std::string(255, 'n')), 0) << "a bare name, in this folder";
  // A path of 4096 characters or more, through folders of 200-character names.
  std::string deep;
  while (deep.size() < 4096) deep += std::string(200, 'd') + "/";
  // The loop adds 201 characters a round and stops after 21 rounds at 4221. Each folder name stays
  // below 255 characters, so only the whole path's length can be the reason for the refusal.
  EXPECT_EQ(check_output_name_fits(deep + "out"), ENAMETOOLONG);
  OutputFile output;
  EXPECT_EQ(create_output_file(in + std::string(256, 'n'), 0600, output), ENAMETOOLONG);
  // Refusing the name must not leave a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace korvandel
