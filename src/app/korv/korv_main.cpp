// Entry point of korv, the Korvandel front end with the habits of gzip, lz4
// and zstd: pipes, several files, keep or remove, test, threads.
#include "korv_run.h"

int main(int argc, char** argv) {
  return korvandel::korv::run_korv(argc, argv);
}
