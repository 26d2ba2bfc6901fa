/* The public header alone, as C99 with every warning an error: its C part
 * must stand without C++ and without anything newer than C99. */
#include <korvandel/korvandel.h>

static const size_t room_for_a_line = KORVANDEL_COMPRESS_BOUND(80);

size_t korvandel_header_c99_check(void);

size_t korvandel_header_c99_check(void) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_in_buffer in = {NULL, 0, 0};
  korvandel_out_buffer out = {NULL, 0, 0};
  korvandel_end_directive directive = KORVANDEL_END;
  (void)in;
  (void)out;
  (void)directive;
  return room_for_a_line + options.struct_size + KORVANDEL_MAX_BUFFER_SIZE % 7;
}
