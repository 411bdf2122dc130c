/*
 * Makes the parts of a checkpoint id, a random hex text and a UTC timestamp, and joins them with
 * the turn.
 */
#include "core/filesystem/filelayout/ids.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "base/printfmt/printfmt.h"

namespace ot::filelayout {

std::string NewID() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char cause[256];
    ERR_error_string_n(ERR_get_error(), cause, sizeof cause);
    std::fprintf(stderr, "filelayout: generating id: %s\n", cause);
    std::abort();
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  // Each byte gives two digits, high half first: 0x3f becomes "3f".
  for (const unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970, where truncation would go the other way: half
  // a second before the epoch is 23:59:59 on 1969-12-31.
  const sys_seconds seconds = floor<std::chrono::seconds>(time);
  const sys_days day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  return printfmt::Sprintf("%04d%02d%02d-%02d%02d%02d", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                        static_cast<long>(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
}

// The time comes first at fixed width, so names sort by creation time, to the second.
std::string CheckpointSegment(std::chrono::system_clock::time_point created_at, int64_t turn, std::string_view id) {
  return printfmt::Sprintf("%s-t%07d-%s", FormatTimestamp(created_at), static_cast<long long>(turn), id);
}

}  // namespace ot::filelayout
