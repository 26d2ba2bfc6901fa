/*
 * Draws a status line on standard error and rewrites it in place, keeping its state in the
 * caller's ProgressLine between calls. Clear a drawn line before starting the next: starting
 * resets `drawn` without erasing anything.
 */
#include "korv_progress.h"

#include <cstdio>

namespace korvandel::korv {

namespace {

// Work that ends sooner than this shows no progress at all.
constexpr std::chrono::milliseconds FIRST_DRAW{1000};
constexpr std::chrono::milliseconds REDRAW{200};
// Wide enough for the name cut to fit and the figures.
constexpr size_t NAME_SHOWN = 40;

}  // namespace

void start_progress(ProgressLine& line, bool enabled, const std::string& name, uint64_t total) {
  line.enabled = enabled;
  // Keeps the tail, at 40 bytes with the dots: a 50-byte name loses its first 13.
  line.name = name.size() > NAME_SHOWN ? "..." + name.substr(name.size() - NAME_SHOWN + 3) : name;
  line.total = total;
  line.started = std::chrono::steady_clock::now();
  line.last_drawn = line.started;
  line.drawn = false;
}

void update_progress(ProgressLine& line, uint64_t done) {
  if (!line.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  // REDRAW counts only while something is drawn, so after a clear the next update may draw at
  // once.
  if (now - line.started < FIRST_DRAW || (line.drawn && now - line.last_drawn < REDRAW)) return;
  line.last_drawn = now;
  const double seconds = std::chrono::duration<double>(now - line.started).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0;
  if (line.total != 0) {
    // Passes 100 when more bytes come than `total` told, hence the cap below.
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(line.total);
    std::fprintf(stderr, "\rkorv: %s: %5.1f%%  %.1f MB/s\x1b[K", line.name.c_str(),
                 percent > 100.0 ? 100.0 : percent, rate);
  } else {
    // The shift drops part MiB, while the rate counts millions of bytes.
    std::fprintf(stderr, "\rkorv: %s: %llu MiB  %.1f MB/s\x1b[K", line.name.c_str(),
                 static_cast<unsigned long long>(done >> 20), rate);
  }
  std::fflush(stderr);
  line.drawn = true;
}

void clear_progress(ProgressLine& line) {
  // Keeps escape codes out of standard error when nothing was drawn.
  if (!line.drawn) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  line.drawn = false;
}

}  // namespace korvandel::korv
