/*
 * Routes each sizing or construction request to the chained or the bucketed table layout, doing no
 * searching itself.
 */
#include "occurrence_searcher.h"

#include "occurrence_tables.h"

namespace korvandel {

size_t occurrence_searcher_workspace_size(uint32_t input_size, OccurrenceTables tables) {
  // Any value other than CHAINED gets the bucketed layout, here and in make_occurrence_searcher
  // alike.
  return tables == OccurrenceTables::CHAINED
             ? occurrence_tables::chained_workspace_size(input_size)
             : occurrence_tables::bucketed_workspace_size(input_size);
}

size_t occurrence_searcher_workspace_size(uint32_t input_size) {
  return occurrence_searcher_workspace_size(input_size, occurrence_tables_for(input_size));
}

// The workspace must have been sized for the same `tables` and input_size, since each layout has
// its own size function.
WindowSearcher make_occurrence_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                        uint64_t hash_seed, OccurrenceTables tables) {
  return tables == OccurrenceTables::CHAINED
             ? occurrence_tables::make_chained_searcher(input, input_size, workspace, hash_seed)
             : occurrence_tables::make_bucketed_searcher(input, input_size, workspace, hash_seed);
}

// Pairs with the size overload that takes input_size alone: both ask occurrence_tables_for, so
// pass both the same input_size.
WindowSearcher make_occurrence_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                        uint64_t hash_seed) {
  return make_occurrence_searcher(input, input_size, workspace, hash_seed,
                                  occurrence_tables_for(input_size));
}

}  // namespace korvandel
