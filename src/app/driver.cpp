#include "driver.h"

namespace korvandel {

int run_tool(int, char**) { return EXIT_TROUBLE; }

}  // namespace korvandel
