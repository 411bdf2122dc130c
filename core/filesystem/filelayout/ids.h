// Checkpoint ids: when a checkpoint was made, at which turn, and a random part.
//
//   CheckpointSegment(made_at, 42, "0123456789ab")   // "20260102-090503-t0000042-0123456789ab"
//
// The same text names the checkpoint folder and, with ".zip" appended, its archive.
// FormatTimestamp and CheckpointSegment are pure; NewID reads the system's secure random
// source. All are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ot::filelayout {

// 12 lowercase hex digits from 6 bytes of the operating system's cryptographic random source.
// A failing source is fatal: the process prints "filelayout: generating id: <cause>" to
// standard error and aborts, since no id can be made without it.
std::string NewID();

// "YYYYMMDD-HHMMSS" in UTC (15 characters for the years 0 to 9999); fractions of a second are
// dropped.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

// FormatTimestamp(created_at), "-t", the turn in decimal zero-padded to 7 characters (a longer
// turn in full), "-", the id.
std::string CheckpointSegment(std::chrono::system_clock::time_point created_at, int64_t turn, std::string_view id);

}  // namespace ot::filelayout
