// Runs the built tool in a scratch folder and captures what it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvandel_cli {

struct ToolRun {
  int exit_code;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error; the tool never writes to it
};

// A fresh, empty folder below the system's temporary folder, removed by the
// destructor of ScratchFolder.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

// Runs the tool with `args` (program name excluded) in `folder`; with a
// timeout, a run that takes longer is killed (exit code 137).
ToolRun run_tool(const std::filesystem::path& folder, const std::vector<std::string>& args,
                 int timeout_seconds = 0);

// The tool started in `folder` without waiting for it, its output discarded,
// so that a test can act while it runs (send it a signal, say).
struct StartedTool {
  int pid;
};
StartedTool start_tool(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Waits for a started tool and returns its wait status (see waitpid).
int wait_for_tool(const StartedTool& tool);

// Any program of the build (korv, or the tool itself) run in `folder`, with
// `input` as its standard input; its standard output kept byte for byte.
struct ProgramRun {
  int wait_status;  // as waitpid gives it
  int exit_code;    // -1 when it did not exit normally
  std::vector<uint8_t> out;
  std::string err;
  long peak_memory_kib = 0;  // the largest resident size the program reached
};

// The built programs.
std::string korvandel_binary();
std::string korv_binary();

ProgramRun run_program(const std::string& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& args, const std::vector<uint8_t>& input = {},
                       int timeout_seconds = 60);

// The same, started without waiting; standard input empty, output discarded.
StartedTool start_program(const std::string& binary, const std::filesystem::path& folder,
                          const std::vector<std::string>& args);

// A program started with its standard input and output on pipes that the
// test holds, so that the test decides when the input ends and can hold the
// program on a full output pipe: it writes to `input` and reads `output`.
// Standard error goes to a file that finish_piped() reads.
struct PipedProgram {
  int pid = -1;
  int input = -1;   // the write end of the program's standard input
  int output = -1;  // the read end of its standard output
  std::string err_path;
  bool ended = false;  // already waited for, with this status
  int wait_status = -1;
};

// Starts `binary` with `args` in `folder`; with `output_pipe_bytes` the
// output pipe is made that small (the system rounds it up to a page), so that
// a few KiB of output fill it.
PipedProgram start_piped(const std::string& binary, const std::filesystem::path& folder,
                         const std::vector<std::string>& args, int output_pipe_bytes = 0);

// Bytes waiting in the program's output pipe.
int piped_output_waiting(const PipedProgram& program);

// Waits up to `timeout_seconds` for the program to end while its input is
// still open, as one that refuses before any work does; true when it ended.
bool piped_ended_within(PipedProgram& program, int timeout_seconds);

// Ends the program's input, reads its output to the end, waits for it (up
// to `timeout_seconds`, then kills it) and returns the run.
ProgramRun finish_piped(PipedProgram& program, int timeout_seconds = 60);

// A run whose standard output, standard error or both go to a pseudo-
// terminal (what the terminal showed is in `terminal`), the others to files
// as in run_program. Standard input is empty unless `stdin_terminal`.
struct TerminalRun {
  int exit_code;
  std::string terminal;
  std::vector<uint8_t> out;
  std::string err;
};
TerminalRun run_on_terminal(const std::string& binary, const std::filesystem::path& folder,
                            const std::vector<std::string>& args, bool stdin_terminal,
                            bool stdout_terminal, bool stderr_terminal, int timeout_seconds = 120);

// The names in `folder`, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// Whether the running process `pid` holds open a file of `folder` that has
// no name (an O_TMPFILE file, or one removed while open): a temporary
// output that no listing of the folder shows.
bool holds_unnamed_file(int pid, const std::filesystem::path& folder);

// A small file system of its own (tmpfs) mounted on a fresh folder, for tests
// of a full disk or of a folder nobody may write to. Mounting needs root;
// where it is not allowed, `mounted` is false and `why_not` says why, and the
// test should skip.
struct SmallDisk {
  explicit SmallDisk(size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Makes the mounted file system read-only; false if that failed.
  bool make_read_only();
  ScratchFolder base;
  std::filesystem::path path;
  bool mounted = false;
  std::string why_not;
};

// A folder in which new files cannot be created once `seal` has run, though
// the files written into it before stay readable: made read-only by its mode
// for an ordinary user, and as a read-only small disk for root, whom modes do
// not stop. `seal` returns false, with `why_not` set, where neither works.
struct UnwritableFolder {
  UnwritableFolder();
  ~UnwritableFolder();
  bool seal();
  std::filesystem::path path;
  std::string why_not;

 private:
  SmallDisk disk_;
  ScratchFolder plain_;
  bool as_root_;
};

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Marks where a transcript holds a figure that changes from run to run.
inline const std::string ANY_NUMBER = "\x01";
// Marks a run of lower-case hexadecimal digits, such as a printed address.
inline const std::string ANY_HEX = "\x02";

// True when `actual` equals `expected` with every ANY_NUMBER standing for a
// run of decimal digits and every ANY_HEX for a run of hexadecimal digits. On a mismatch, `why`
// tells where.
bool matches_transcript(const std::string& actual, const std::string& expected, std::string& why);

// A test expectation: the run's standard output matches `expected` as
// matches_transcript says, and nothing went to the error stream.
void expect_transcript(const ToolRun& run, const std::string& expected);

// The 96 bytes "abcdefgh" x 12, and the stream the encoder makes of them.
std::vector<uint8_t> letters_input();
extern const std::vector<uint8_t> LETTERS_STREAM;

// The banner line the tool prints first.
std::string banner_line();

}  // namespace korvandel_cli
