// korv --list: what a compressed file holds, as zstd -l tells it. A checked
// file answers from its index, read from its end, without decoding; any other
// file is measured by decoding it (a bare stream has no index) and says that
// it has no checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korv_coding.h"
#include "korv_context.h"

namespace korvandel::korv {

struct Listing {
  uint64_t frames = 0;  // 0 for a bare stream
  uint64_t blocks = 0;
  uint64_t stream_size = 0;
  uint64_t decoded_size = 0;
  uint32_t block_size = 0;  // the largest block of the frames
  bool checked = false;     // every decoded byte lies in a checked block
  bool indexed = false;     // read from the index, not by decoding
  // The framing versions of its frames (docs/FORMAT.md, section 9), lowest
  // and highest; 0 where unknown (a bare stream, or frames after one).
  uint32_t lowest_version = 0;
  uint32_t highest_version = 0;
};

struct ListedBlock {
  uint64_t number;  // 1 for the file's first
  uint64_t stream_offset;
  uint64_t stream_size;
  uint64_t decoded_offset;
  uint64_t decoded_size;
};

enum class IndexListing {
  listed,       // `listing` (and `blocks`, when asked for) come from the index
  not_indexed,  // the file is not checked from its first byte on: measure it
  failed,       // `failure` says why
};

// What -v's listing holds per block: its row, its index entry as read, and
// the index reader's own copy.
inline constexpr uint64_t LISTED_BLOCK_MEMORY = sizeof(ListedBlock) + sizeof(IndexedBlock) + 64;

// Reads the listing of the regular file `fd` of `size` bytes from its index;
// with_blocks, within `memory_cap` bytes for the blocks (not_indexed beyond).
IndexListing list_from_index(int fd, uint64_t size, bool with_blocks, Listing& listing,
                             std::vector<ListedBlock>& blocks, CodingOutcome& failure,
                             uint64_t memory_cap = UINT64_MAX);

// The listing of a file measured by decoding it (checks verified on the way),
// whose first bytes (`head`, `head_size` of them) tell the framing version
// of a file checked from its start.
Listing listing_of_outcome(const CodingOutcome& outcome, uint64_t stream_size, const uint8_t* head,
                           size_t head_size);

// The table's heading, a file's row, the totals' row and, for -v, a file's
// blocks; each a line or more ending in a newline.
std::string list_heading();
std::string list_row(const Listing& listing, const std::string& name);
std::string list_total(const Listing& total, uint64_t files);
std::string list_details(const Listing& listing, const std::vector<ListedBlock>& blocks,
                         const std::string& name);

// Adds a file's listing to the totals.
void add_listing(Listing& total, const Listing& listing);

// Lists one named file (standard input has no end to read an index from)
// on standard output, adding it to `total`; says why not on standard error.
// True on success.
bool list_input(RunContext& run, const std::string& name, Listing& total);

// --list: the heading, a row for each file (-v: its details) and, for more
// than one listed, the totals. True when every file was listed.
bool list_files(RunContext& run, const std::vector<std::string>& files);

}  // namespace korvandel::korv
