// API tokens and session revocations against the server.
#include "data/pg/stores/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "data/pg/pgtest/server.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class TokenStores : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    auto db =
        backend::Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "local", options);
    ASSERT_THAT(db, IsOk());
    db_ = *db;
    tokens_ = NewTokenStore(db_);
    revocations_ = NewSessionRevocationStore(db_);
    User("u-1");
  }

  void User(std::string_view uid) {
    ASSERT_THAT(db_->Exec(ctx_, "INSERT INTO users (uid, email) VALUES ($1, 'one@example.org')", {uid}), IsOk());
  }

  backend::Micros DatabaseNow() {
    auto row = db_->QueryRow(ctx_, "SELECT clock_timestamp()");
    EXPECT_THAT(row, IsOk());
    return *row->Time(0);
  }

  // The digest of the file's bytes by the system's sha256sum.
  static std::string Sha256sum(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char buffer[65] = {};
    const size_t read = fread(buffer, 1, 64, pipe);
    pclose(pipe);
    return std::string(buffer, read);
  }

  static std::string Hex(const auth::TokenHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : hash) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 15]);
    }
    return out;
  }

  const Context ctx_ = Context::Background();
  std::shared_ptr<backend::Database> db_;
  std::shared_ptr<auth::TokenStore> tokens_;
  std::shared_ptr<auth::SessionRevocations> revocations_;
};

TEST_F(TokenStores, MintedTokensVerifyUntilRevokedAndStayListed) {
  auto token = auth::CreateToken(ctx_, tokens_.get(), "u-1", "one@example.org", "pro", "ci runner");
  ASSERT_THAT(token, IsOk());
  // Checked without printing the text: it is a secret.
  EXPECT_EQ(token->size(), 67u);
  EXPECT_TRUE(std::regex_match(*token, std::regex("ot_[0-9a-f]{64}")));

  auto row = db_->QueryRow(ctx_, "SELECT id, encode(hash, 'hex') FROM api_tokens");
  ASSERT_THAT(row, IsOk());
  const std::string id = row->Text(0);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}")));
  testing::ScratchDir scratch;
  const std::filesystem::path file = scratch.path() / "token";
  std::ofstream(file, std::ios::binary) << *token;
  EXPECT_TRUE(row->Text(1) == Sha256sum(file)) << "the stored hash is not the SHA-256 of the token text";

  auto who = auth::VerifyToken(ctx_, tokens_.get(), *token);
  ASSERT_THAT(who, IsOk());
  EXPECT_EQ(who->UserID, "u-1");
  EXPECT_EQ(who->Email, "one@example.org");
  EXPECT_EQ(who->Tier, auth::TierPro);

  const backend::Micros before = DatabaseNow();
  ASSERT_THAT(tokens_->Revoke(ctx_, id), IsOk());
  auto gone = auth::VerifyToken(ctx_, tokens_.get(), *token);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(Is(gone.error(), auth::ErrTokenNotFound));
  EXPECT_EQ(gone.error().message(), "token not found");

  auto listed = tokens_->List(ctx_, "u-1");
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 1u);
  const auth::TokenMeta first = (*listed)[0];
  EXPECT_EQ(first.ID, id);
  EXPECT_EQ(first.Label, "ci runner");
  EXPECT_GE(first.RevokedAt, before);
  EXPECT_GT(first.RevokedAt, first.CreatedAt);

  // Revoking again moves the time on; an unknown id is not found.
  ASSERT_THAT(tokens_->Revoke(ctx_, id), IsOk());
  auto again = tokens_->List(ctx_, "u-1");
  ASSERT_THAT(again, IsOk());
  EXPECT_GT((*again)[0].RevokedAt, first.RevokedAt);
  EXPECT_THAT(tokens_->Revoke(ctx_, "0000000000000000"), StatusIs("token not found"));

  auto none = tokens_->List(ctx_, "u-nobody");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(TokenStores, RowsTheStoreRefusesOrReadsDefensively) {
  // The foreign key refuses a token for a user without a row.
  auth::TokenRecord orphan;
  orphan.ID = "00000000000000aa";
  orphan.Hash = auth::HashToken("ot_orphan");
  orphan.UserID = "u-none";
  orphan.CreatedAt = auth::Time{} + std::chrono::hours(500000);
  EXPECT_THAT(tokens_->Create(ctx_, orphan),
              StatusIs(AllOf(StartsWith("token store: creating token 00000000000000aa: "), HasSubstr("foreign key"))));

  // A tier the table does not know reads back as anonymous.
  ASSERT_THAT(db_->Exec(ctx_,
                        "INSERT INTO api_tokens (id, hash, user_id, tier, created_at) "
                        "VALUES ('00000000000000bb', $1, 'u-1', 'wizard', now())",
                        {backend::Bytes(auth::HashToken("ot_wizard"))}),
              IsOk());
  auto wizard = tokens_->FindByHash(ctx_, auth::HashToken("ot_wizard"));
  ASSERT_THAT(wizard, IsOk());
  EXPECT_EQ(wizard->Tier, auth::TierAnonymous);
  EXPECT_FALSE(wizard->Revoked());

  // Hashes that begin with a zero byte are compared whole, not cut at the zero.
  auth::TokenRecord a = orphan, b = orphan;
  a.UserID = b.UserID = "u-1";
  a.ID = "00000000000000a1";
  b.ID = "00000000000000b1";
  a.Hash.fill(0);
  b.Hash.fill(0);
  a.Hash[1] = 1;
  b.Hash[1] = 2;
  a.Tier = auth::TierAdmin;
  b.Tier = auth::TierFree;
  ASSERT_THAT(tokens_->Create(ctx_, a), IsOk());
  ASSERT_THAT(tokens_->Create(ctx_, b), IsOk());
  auto found = tokens_->FindByHash(ctx_, b.Hash);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->ID, b.ID);
  EXPECT_EQ(Hex(found->Hash), Hex(b.Hash));
  auth::TokenHash other{};
  other[1] = 3;
  EXPECT_TRUE(Is(tokens_->FindByHash(ctx_, other).error(), auth::ErrTokenNotFound));

  // An active hash is unique.
  b.ID = "00000000000000b2";
  EXPECT_THAT(tokens_->Create(ctx_, b), StatusIs(StartsWith("token store: creating token 00000000000000b2: ")));
}

TEST_F(TokenStores, SessionRevocationsOnlyMoveOn) {
  auto never = revocations_->RevokedAt(ctx_, "u-7");
  ASSERT_THAT(never, IsOk());
  EXPECT_EQ(*never, auth::Time{});

  const backend::Micros before = DatabaseNow();
  ASSERT_THAT(revocations_->Revoke(ctx_, "u-7"), IsOk());  // no user row needed
  const backend::Micros after = DatabaseNow();
  auto at = revocations_->RevokedAt(ctx_, "u-7");
  ASSERT_THAT(at, IsOk());
  EXPECT_GE(*at, before);
  EXPECT_LE(*at, after);

  ASSERT_THAT(revocations_->Revoke(ctx_, "u-7"), IsOk());
  auto later = revocations_->RevokedAt(ctx_, "u-7");
  ASSERT_THAT(later, IsOk());
  EXPECT_GT(*later, *at);

  // A stored time ahead of the database's clock is kept.
  ASSERT_THAT(db_->Exec(ctx_, "UPDATE session_revocations SET revoked_at = '2200-01-01 00:00:00+00'"), IsOk());
  ASSERT_THAT(revocations_->Revoke(ctx_, "u-7"), IsOk());
  auto kept = revocations_->RevokedAt(ctx_, "u-7");
  ASSERT_THAT(kept, IsOk());
  EXPECT_THAT(backend::FormatTimestamp(std::chrono::floor<std::chrono::microseconds>(*kept)),
              StartsWith("2200-01-01 00:00:00"));
}

}  // namespace
}  // namespace ot::stores
