// Entry point of the Korvandel command-line tool.
#include "driver.h"

int main(int argc, char** argv) {
  return korvandel::run_tool(argc, argv);
}
