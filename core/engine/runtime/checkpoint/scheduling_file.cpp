/*
 * Turns a SchedulingState into JSON text and back, and moves that text to and from one file in a
 * checkpoint directory. On the way out, EncodeSchedulingState builds the whole document in memory
 * and WriteSchedulingFile stores it. On the way in, ReadSchedulingFile loads the text, decodeState
 * parses it and lower-cases its keys, and a chain of small decoders fills the structs from the top
 * down, stopping at the first error; the format version is compared last. The PCG helpers stand
 * apart: they produce and read the text form of a random stream's state.
 */
#include "core/engine/runtime/checkpoint/scheduling_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"
#include "core/engine/store/checkpoint/json_members.h"

namespace ot::runtime {
namespace {

using checkpoint::DecodeBool;
using checkpoint::DecodeDouble;
using checkpoint::DecodeInt;
using checkpoint::DecodeIntList;
using checkpoint::DecodeObjectList;
using checkpoint::DecodeString;
using checkpoint::DecodeUint;
using checkpoint::Json;

// Handles inside envelopes use these snake-case keys, while worklist and wake queue entries use
// the capitalised ones of the next helper. The spellings are part of the file's text, so swapping
// the helpers changes the output even though the decoders accept both.
Json handleSnake(const model::EntityHandle& h) {
  Json j = Json::object();
  j["machine_idx"] = h.MachineIdx;
  j["row"] = h.Row;
  return j;
}

Json handleCapitalised(const model::EntityHandle& h) {
  Json j = Json::object();
  j["MachineIdx"] = h.MachineIdx;
  j["Row"] = h.Row;
  return j;
}

// A null message pointer still gets a full message object, with zero ids and a null payload,
// whereas a real message without payload values writes an empty array. decodeEnvelope allocates a
// Message in either case, so a null pointer does not come back as null.
Json envelopeToJSON(const queue::Envelope& e) {
  Json j = Json::object();
  j["recipient"] = handleSnake(e.Recipient);
  j["depth"] = e.Depth;
  j["when"] = e.When;
  Json m = Json::object();
  if (e.Msg) {
    m["id"] = e.Msg->ID;
    m["name_idx"] = e.Msg->NameIdx;
    m["sender"] = handleSnake(e.Msg->Sender);
    Json payload = Json::array();
    for (const model::PayloadValue& v : e.Msg->Payload) {
      Json p = Json::object();
      p["kind"] = static_cast<int64_t>(v.Kind);
      p["taxonomy"] = static_cast<int64_t>(v.Taxonomy);
      p["i"] = v.I;
      p["f"] = v.F;
      // The dimension index widened with its sign, written unsigned: -1 is 18446744073709551615.
      p["d"] = static_cast<uint64_t>(static_cast<int64_t>(v.D));
      payload.push_back(std::move(p));
    }
    m["payload"] = std::move(payload);
  } else {
    m["id"] = 0;
    m["name_idx"] = 0;
    m["sender"] = handleSnake({0, 0});
    m["payload"] = nullptr;
  }
  j["message"] = std::move(m);
  return j;
}

// Member readers over a document whose keys were lower-cased.
Status decodeHandle(const Json& obj, std::string_view key, model::EntityHandle& out) {
  auto it = obj.find(std::string(key));
  // A missing or null handle counts as success and leaves `out` as the caller initialised it; a
  // value of another JSON type is an error.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return Fail(checkpoint::MemberTypeError(*it, key, "an object"));
  // Snake-case and capitalised forms both lower-case to one of these two spellings.
  OT_RETURN_IF_ERROR(DecodeInt(*it, it->contains("machine_idx") ? "machine_idx" : "machineidx", out.MachineIdx));
  return DecodeInt(*it, "row", out.Row);
}

// Undoes the payload part of envelopeToJSON. `d` is read unsigned because a negative index was
// written sign-extended: 18446744073709551615 keeps its low 32 bits, 0xFFFFFFFF, the bit pattern
// of -1.
Status decodePayloadValue(const Json& j, model::PayloadValue& v) {
  int64_t kind = 0;
  int64_t taxonomy = 0;
  uint64_t d = 0;
  OT_RETURN_IF_ERROR(DecodeInt(j, "kind", kind));
  OT_RETURN_IF_ERROR(DecodeInt(j, "taxonomy", taxonomy));
  OT_RETURN_IF_ERROR(DecodeInt(j, "i", v.I));
  OT_RETURN_IF_ERROR(DecodeDouble(j, "f", v.F));
  OT_RETURN_IF_ERROR(DecodeUint(j, "d", d));
  v.Kind = static_cast<model::ValueTypeEnum>(static_cast<int8_t>(kind));
  v.Taxonomy = static_cast<model::TaxonomyIdx>(taxonomy);
  v.D = static_cast<model::DimensionIdx>(static_cast<uint32_t>(d));  // the low 32 bits
  // The check looks at the 64-bit value, not the narrowed one: 256 would narrow to 0 and pass for
  // a valid kind, but is refused here. `v` is already filled by then, so it must not be used after
  // a failure.
  if (kind < -1 || kind > 2) return Fail(printfmt::Sprintf("payload value kind %d is not a value type", kind));
  return {};
}

Status decodeEnvelope(const Json& j, queue::Envelope& e) {
  OT_RETURN_IF_ERROR(decodeHandle(j, "recipient", e.Recipient));
  OT_RETURN_IF_ERROR(DecodeInt(j, "depth", e.Depth));
  OT_RETURN_IF_ERROR(DecodeInt(j, "when", e.When));
  auto msg = std::make_shared<model::Message>();
  if (auto it = j.find("message"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(checkpoint::MemberTypeError(*it, "message", "an object"));
    int64_t name = 0;
    OT_RETURN_IF_ERROR(DecodeInt(*it, "id", msg->ID));
    OT_RETURN_IF_ERROR(DecodeInt(*it, "name_idx", name));
    msg->NameIdx = static_cast<model::MessageIdx>(name);
    OT_RETURN_IF_ERROR(decodeHandle(*it, "sender", msg->Sender));
    OT_RETURN_IF_ERROR(
        DecodeObjectList(*it, "payload", msg->Payload, decodePayloadValue));
  }
  e.Msg = std::move(msg);  // reading always builds a message
  return {};
}

Status decodeWakeEntry(const Json& j, queue::WakeEntry& w) {
  OT_RETURN_IF_ERROR(decodeHandle(j, "handle", w.Handle));
  return DecodeInt(j, "when", w.When);
}

// Same key choice as decodeHandle, but here the list element is itself the handle rather than a
// member of an enclosing object.
Status decodeHandleItem(const Json& j, model::EntityHandle& h) {
  OT_RETURN_IF_ERROR(DecodeInt(j, j.contains("machine_idx") ? "machine_idx" : "machineidx", h.MachineIdx));
  return DecodeInt(j, "row", h.Row);
}

// Both queues are taken as they stand in the file; no heap is built or checked here, so the stored
// order has to be a valid heap order already.
Status decodePartition(const Json& j, PartitionState& p) {
  OT_RETURN_IF_ERROR(DecodeInt(j, "id", p.ID));
  OT_RETURN_IF_ERROR(DecodeInt(j, "turn", p.Turn));
  OT_RETURN_IF_ERROR(DecodeInt(j, "loops", p.Loops));
  OT_RETURN_IF_ERROR(DecodeInt(j, "message_seq", p.MessageSeq));
  OT_RETURN_IF_ERROR(DecodeString(j, "source", p.Source));
  OT_RETURN_IF_ERROR(DecodeObjectList(j, "worklist", p.Worklist, decodeHandleItem));
  OT_RETURN_IF_ERROR(DecodeIntList(j, "enrolled", p.Enrolled));
  OT_RETURN_IF_ERROR(DecodeObjectList(j, "wake_queue", p.WakeQueue, decodeWakeEntry));
  return DecodeObjectList(j, "future_queue", p.FutureQueue, decodeEnvelope);
}

Status decodeLayer(const Json& j, LayerCheckpoint& l) {
  OT_RETURN_IF_ERROR(DecodeInt(j, "index", l.Index));
  OT_RETURN_IF_ERROR(DecodeString(j, "name", l.Name));
  OT_RETURN_IF_ERROR(DecodeBool(j, "float", l.Float));
  return DecodeInt(j, "cells", l.Cells);
}

Status decodeEnvironment(const Json& j, EnvironmentCheckpoint& env) {
  OT_RETURN_IF_ERROR(DecodeInt(j, "rows", env.Rows));
  OT_RETURN_IF_ERROR(DecodeInt(j, "cols", env.Cols));
  OT_RETURN_IF_ERROR(DecodeObjectList(j, "layers", env.Layers, decodeLayer));
  // Topology is engaged only when the member is present and not null, which keeps a grid's
  // environment distinct from one with a topology of zero nodes.
  if (auto it = j.find("topology"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(checkpoint::MemberTypeError(*it, "topology", "an object"));
    TopologyCheckpoint t;
    OT_RETURN_IF_ERROR(DecodeInt(*it, "nodes", t.Nodes));
    OT_RETURN_IF_ERROR(DecodeInt(*it, "edges", t.Edges));
    OT_RETURN_IF_ERROR(DecodeString(*it, "files", t.Files));
    env.Topology = std::move(t);
  }
  return {};
}

Result<SchedulingState> decodeState(std::string_view text) {
  OT_ASSIGN_OR_RETURN(Json raw, checkpoint::ParseObject(text));
  const Json j = checkpoint::LowerCaseKeys(raw);
  SchedulingState s;
  // A fresh SchedulingState carries the current version, 5. Clearing it makes a file without
  // format_version read as version 0, which ReadSchedulingFile then refuses.
  s.FormatVersion = 0;  // absent members take their zero values
  OT_RETURN_IF_ERROR(DecodeInt(j, "format_version", s.FormatVersion));
  OT_RETURN_IF_ERROR(DecodeUint(j, "seed", s.Seed));
  OT_RETURN_IF_ERROR(DecodeString(j, "seed_source", s.SeedSource));
  if (auto it = j.find("environment"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) {
      return Fail(checkpoint::MemberTypeError(*it, "environment", "an object"));
    }
    // Filled as a local and moved in only once complete, so s.Environment stays empty when the
    // member is absent or null.
    EnvironmentCheckpoint env;
    OT_RETURN_IF_ERROR(decodeEnvironment(*it, env));
    s.Environment = std::move(env);
  }
  OT_RETURN_IF_ERROR(DecodeInt(j, "turn", s.Turn));
  OT_RETURN_IF_ERROR(DecodeInt(j, "cascade_loops_detected", s.CascadeLoopsDetected));
  OT_RETURN_IF_ERROR(DecodeObjectList(j, "partitions", s.Partitions, decodePartition));
  return s;
}

}  // namespace

std::string SchedulingFormatMismatchError::Error() const {
  return printfmt::Sprintf("scheduling state format version %d is not supported by this reader (want %d)", Got, Want);
}

std::string EncodePcgState(const random::Pcg& pcg) {
  std::string bytes = "pcg:";
  for (uint64_t half : {pcg.StateHi(), pcg.StateLo()}) {
    // Takes the most significant byte first. `shift` must be signed: the loop ends when it goes
    // from 0 to -8. A half of 1 becomes seven zero bytes followed by 0x01.
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((half >> shift) & 0xff);
  }
  return text::Base64Encode(bytes);
}

Status RestorePcgState(std::string_view encoded, random::Pcg& pcg) {
  std::optional<std::string> bytes = text::Base64Decode(encoded);
  // 20 is the 4-byte prefix plus two 8-byte halves. Checking the size first is what makes the
  // fixed indexing below stay in range.
  if (!bytes || bytes->size() != 20 || !bytes->starts_with("pcg:")) return Fail("invalid PCG encoding");
  uint64_t halves[2] = {0, 0};
  for (int h = 0; h < 2; ++h) {
    // The high half sits at bytes 4 to 11 and the low half at 12 to 19. The cast to uint8_t
    // matters where char is signed: a byte of 0xff would otherwise widen to all ones and overwrite
    // the bits already gathered.
    for (int k = 0; k < 8; ++k) halves[h] = (halves[h] << 8) | static_cast<uint8_t>((*bytes)[4 + h * 8 + k]);
  }
  // The stream is touched only here, so a rejected text leaves its state unchanged.
  pcg.SetState(halves[0], halves[1]);
  return {};
}

// Optional parts are left out rather than written as null, while partitions and each partition's
// future_queue are written even when empty, as []. Adding, renaming or reordering members changes
// the file's text.
std::string EncodeSchedulingState(const SchedulingState& s) {
  Json j = Json::object();
  j["format_version"] = s.FormatVersion;
  j["seed"] = s.Seed;
  j["seed_source"] = s.SeedSource;
  if (s.Environment) {
    Json env = Json::object();
    env["rows"] = s.Environment->Rows;
    env["cols"] = s.Environment->Cols;
    Json layers = Json::array();
    for (const LayerCheckpoint& l : s.Environment->Layers) {
      Json lj = Json::object();
      lj["index"] = l.Index;
      lj["name"] = l.Name;
      lj["float"] = l.Float;
      lj["cells"] = l.Cells;
      layers.push_back(std::move(lj));
    }
    env["layers"] = std::move(layers);
    if (s.Environment->Topology) {
      Json t = Json::object();
      t["nodes"] = s.Environment->Topology->Nodes;
      t["edges"] = s.Environment->Topology->Edges;
      if (!s.Environment->Topology->Files.empty()) t["files"] = s.Environment->Topology->Files;
      env["topology"] = std::move(t);
    }
    j["environment"] = std::move(env);
  }
  j["turn"] = s.Turn;
  j["cascade_loops_detected"] = s.CascadeLoopsDetected;
  Json parts = Json::array();
  for (const PartitionState& p : s.Partitions) {
    Json pj = Json::object();
    pj["id"] = p.ID;
    pj["turn"] = p.Turn;
    pj["loops"] = p.Loops;
    pj["message_seq"] = p.MessageSeq;
    pj["source"] = p.Source;
    if (!p.Worklist.empty()) {
      Json w = Json::array();
      for (const model::EntityHandle& h : p.Worklist) w.push_back(handleCapitalised(h));
      pj["worklist"] = std::move(w);
    }
    if (!p.Enrolled.empty()) pj["enrolled"] = p.Enrolled;
    if (!p.WakeQueue.empty()) {
      // Entries are written in vector order, which is the heap's own layout, not sorted by wake
      // time. Sorting them would lose the exact arrangement that a restored run continues from.
      Json w = Json::array();
      for (const queue::WakeEntry& e : p.WakeQueue) {
        Json ej = Json::object();
        ej["Handle"] = handleCapitalised(e.Handle);
        ej["When"] = e.When;
        w.push_back(std::move(ej));
      }
      pj["wake_queue"] = std::move(w);
    }
    Json future = Json::array();
    for (const queue::Envelope& e : p.FutureQueue) future.push_back(envelopeToJSON(e));
    pj["future_queue"] = std::move(future);
    parts.push_back(std::move(pj));
  }
  j["partitions"] = std::move(parts);
  return checkpoint::Indented(j);
}

Status WriteSchedulingFile(const std::string& dir, const SchedulingState& state) {
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing, and a directory that
  // already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(printfmt::Errorf("creating checkpoint directory %q: %w", dir, Error::New(ec.message())));
  const std::string path = (std::filesystem::path(dir) / kSchedulingFile).string();
  const std::string text = EncodeSchedulingState(state);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing comes before the test because buffered bytes may reach the file only now, and a failed
  // flush shows up in the stream's state. A failed open also ends up in the check below, since the
  // write is skipped and the stream stays bad.
  out.close();
  if (!out) return Fail(printfmt::Errorf("writing scheduling state %q: %w", path, Error::New("write failed")));
  ::chmod(path.c_str(), 0644);
  return {};
}

Result<SchedulingState> ReadSchedulingFile(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / kSchedulingFile).string();
  // The size limit is 2^30 bytes, 1 GiB. `path` serves the error messages; the read itself goes by
  // directory and file name.
  Result<std::string> text = files::ReadFileInFolder(dir, kSchedulingFile, kMaxSchedulingBytes);
  if (!text.ok()) return Fail(printfmt::Errorf("reading scheduling state %q: %w", path, text.error()));
  Result<SchedulingState> state = decodeState(*text);
  if (!state.ok()) return Fail(printfmt::Errorf("decoding scheduling state %q: %w", path, state.error()));
  // The comparison follows a full decode, so a file of another version whose members have
  // unexpected types is reported as a decoding error, not as a mismatch.
  if (state->FormatVersion != kSchedulingFormatVersion) {
    Error mismatch =
        Error::Typed(SchedulingFormatMismatchError{.Want = kSchedulingFormatVersion, .Got = state->FormatVersion},
                     "*runtime.SchedulingFormatMismatchError");
    return Fail(printfmt::Errorf("invalid scheduling state %q: %w", path, mismatch));
  }
  return state;
}

}  // namespace ot::runtime
