/*
 * Computes SHA-256 digests on background threads, in two directions: one class compares bytes
 * already in memory with the digests a manifest lists, the other hashes files on disk and returns
 * their digests by name. Both give each job a heap record and a thread, and Finish joins a thread
 * before it reads that job's result. A wrong or unreadable file therefore shows up in Finish, not
 * where its job was started.
 */
#include "core/engine/store/checkpoint/integrity.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/printfmt/printfmt.h"

namespace ot::checkpoint {

// A 32-byte digest gives 64 characters, the high half of each byte first: 0xA7 becomes "a7". If
// OpenSSL fails the result is empty.
std::string SHA256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Destroying a joinable std::thread ends the process, so a check dropped before Finish waits here.
DigestCheck::~DigestCheck() {
  for (auto& p : pending_) {
    if (p->hasher.joinable()) p->hasher.join();
  }
}

Status DigestCheck::Start(const std::string& name, std::shared_ptr<const std::string> bytes) {
  if (want_ == nullptr || want_->empty()) return {};
  auto found = want_->find(name);
  if (found == want_->end()) return Fail(printfmt::Sprintf("the manifest lists no SHA-256 for file %q", name));
  auto p = std::make_unique<Pending>();
  p->name = name;
  p->want = found->second;
  p->bytes = std::move(bytes);
  // The thread keeps a plain pointer to the record. It stays valid when pending_ grows, because
  // the vector moves the owning pointers and not the records.
  Pending* raw = p.get();
  try {
    raw->hasher = std::thread([raw] { raw->got = SHA256Hex(*raw->bytes); });
  } catch (const std::system_error&) {
    raw->got = SHA256Hex(*raw->bytes);  // no thread to spare: hash here
  }
  pending_.push_back(std::move(p));
  return {};
}

Status DigestCheck::Finish() {
  std::optional<Error> failure;
  // Joins every thread even after a mismatch, since clear() below would otherwise destroy threads
  // that are still joinable.
  for (auto& p : pending_) {
    if (p->hasher.joinable()) p->hasher.join();
    if (!failure && p->got != p->want) {
      failure = Error::New(printfmt::Sprintf("file %q does not match the SHA-256 its manifest lists", p->name));
    }
  }
  pending_.clear();
  if (failure) return Fail(*failure);
  return {};
}

namespace {

// The digest of the file at `path`, read in pieces; empty with `failure` set when it cannot be read.
std::string HashPath(const std::string& path, std::string& failure) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!in || ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    failure = "cannot be read";
    return "";
  }
  std::vector<char> buffer(size_t{1} << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last piece may be short: 2.5 MiB reads as 1, 1 and 0.5 MiB, and the third read fails the
    // stream yet still counts its bytes in gcount().
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop also ends on a read error; eof() tells that from the real end, so a file cut short by
  // an error gets no digest.
  const bool done = in.eof() && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!done) {
    failure = "cannot be read";
    return "";
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

FileHasher::~FileHasher() {
  for (auto& p : pending_) {
    if (p->hasher.joinable()) p->hasher.join();
  }
}

// The file must be completely written before this call, as the thread opens it by path right away.
void FileHasher::Add(const std::string& dir, const std::string& name) {
  auto p = std::make_unique<Pending>();
  p->name = name;
  p->path = (std::filesystem::path(dir) / name).string();
  Pending* raw = p.get();
  try {
    raw->hasher = std::thread([raw] { raw->digest = HashPath(raw->path, raw->failure); });
  } catch (const std::system_error&) {
    raw->digest = HashPath(raw->path, raw->failure);  // no thread to spare: hash here
  }
  pending_.push_back(std::move(p));
}

Result<std::map<std::string, std::string>> FileHasher::Finish() {
  std::map<std::string, std::string> out;
  std::optional<Error> failure;
  for (auto& p : pending_) {
    if (p->hasher.joinable()) p->hasher.join();
    if (!failure && !p->failure.empty()) failure = Error::New(printfmt::Sprintf("hashing %q: it %s", p->path, p->failure));
    out[p->name] = p->digest;
  }
  pending_.clear();
  if (failure) return Fail(*failure);
  return out;
}

}  // namespace ot::checkpoint
