// Owners and groups of the files both programs write: an output is its
// input's, as the input's owner would expect, whoever runs the program.
// As root the output takes the input's owner and group; as a user it takes
// the input's group where the user is in it, and otherwise gets no group
// permission bits, so that no other group can read what the input's group
// could. The runs as a user go through setpriv with numeric ids, so no user
// needs to exist; both need root to set up, and skip without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

constexpr uid_t USER = 47011;          // the user who runs the program
constexpr gid_t USERS_GROUP = 47011;   // that user's primary group
constexpr gid_t SHARED_GROUP = 47012;  // a group the user is in
constexpr gid_t OTHER_GROUP = 47013;   // a group the user is not in
constexpr uid_t OWNER = 47014;         // someone else, whose file root handles

struct Case {
  const char* name;
  bool korv;  // else the Korvandel tool
  bool compressing;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string input_name(const Case& c) {
  return c.compressing ? "doc" : "doc.Korvandel";
}

std::string output_name(const Case& c) {
  return c.compressing ? "doc.Korvandel" : "doc";
}

std::vector<uint8_t> input_bytes(const Case& c) {
  return c.compressing ? letters_input() : LETTERS_STREAM;
}

std::vector<uint8_t> output_bytes(const Case& c) {
  if (!c.compressing) return letters_input();
  return c.korv ? checked(letters_input()) : LETTERS_STREAM;  // korv writes checked files
}

std::string setpriv_path() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

struct Owned {
  uid_t user;
  gid_t group;
  mode_t mode;
};

Owned owned(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// The run of the case's program on its input in `folder`, as root or, with
// `as_user`, as USER with SHARED_GROUP as a supplementary group.
ProgramRun run_case(const Case& c, const fs::path& folder, bool as_user) {
  std::vector<std::string> args;
  std::string binary = c.korv ? korv_binary() : korvandel_binary();
  if (c.korv && !c.compressing) args.push_back("-d");
  args.push_back(input_name(c));
  if (!as_user) return run_program(binary, folder, args);
  std::vector<std::string> user_args = {"--reuid=" + std::to_string(USER),
                                        "--regid=" + std::to_string(USERS_GROUP),
                                        "--groups=" + std::to_string(SHARED_GROUP), "--", binary};
  user_args.insert(user_args.end(), args.begin(), args.end());
  return run_program(setpriv_path(), folder, user_args);
}

class OwnershipTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users and groups";
  }

  // A folder the user may write in, holding the case's input with the owner,
  // group and mode given.
  void make_input(uid_t user, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(folder_.path.c_str(), USER, USERS_GROUP), 0);
    const fs::path input = folder_.path / input_name(GetParam());
    write_file(input, input_bytes(GetParam()));
    ASSERT_EQ(chown(input.c_str(), user, group), 0);
    ASSERT_EQ(chmod(input.c_str(), mode), 0);
  }

  void expect_output(const ProgramRun& run, uid_t user, gid_t group, mode_t mode) {
    ASSERT_EQ(run.exit_code, 0) << run.err << std::string(run.out.begin(), run.out.end());
    const fs::path output = folder_.path / output_name(GetParam());
    EXPECT_EQ(read_file(output), output_bytes(GetParam()));
    const Owned got = owned(output);
    EXPECT_EQ(got.user, user);
    EXPECT_EQ(got.group, group);
    EXPECT_EQ(got.mode, mode) << std::oct << got.mode;
  }

  ScratchFolder folder_;
};

TEST_P(OwnershipTest, AsRootTheOutputIsTheInputOwnersAndGroups) {
  make_input(OWNER, OTHER_GROUP, 0600);
  expect_output(run_case(GetParam(), folder_.path, false), OWNER, OTHER_GROUP, 0600);
}

TEST_P(OwnershipTest, AUserKeepsTheInputsGroupWhenInIt) {
  if (setpriv_path().empty()) GTEST_SKIP() << "setpriv (util-linux) not found";
  make_input(USER, SHARED_GROUP, 0640);
  expect_output(run_case(GetParam(), folder_.path, true), USER, SHARED_GROUP, 0640);
}

TEST_P(OwnershipTest, AUserNotInTheInputsGroupGivesNoGroupAccess) {
  if (setpriv_path().empty()) GTEST_SKIP() << "setpriv (util-linux) not found";
  make_input(USER, OTHER_GROUP, 0664);
  expect_output(run_case(GetParam(), folder_.path, true), USER, USERS_GROUP, 0604);
}

INSTANTIATE_TEST_SUITE_P(Programs, OwnershipTest,
                         ::testing::Values(Case{"tool_compressing", false, true},
                                           Case{"tool_expanding", false, false},
                                           Case{"korv_compressing", true, true},
                                           Case{"korv_expanding", true, false}),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace korvandel_cli
