/*
 * Checks how ModelNote words a missing model file as against other failures.
 */
#include "endpoints/api/dataset/analytics.h"

#include <gtest/gtest.h>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"

namespace ot::datasetapi {
namespace {

TEST(ModelNote, AMissingFileIsNoModelYetAnyOtherFailureSaysWhy) {
  // The %w wrapping matters: the missing-file error must be recognised beneath the added text, not
  // just when passed bare.
  EXPECT_EQ(ModelNote(printfmt::Errorf("load OSI model: open /x/shop.osi.yaml: %w", Error::From(files::ErrMissing))),
            "The scenario has no semantic model yet.");
  EXPECT_EQ(ModelNote(Error::New("load OSI model shop.osi.yaml: it holds no semantic model")),
            "The scenario's semantic model cannot be read: load OSI model shop.osi.yaml: it holds no semantic model");
}

}  // namespace
}  // namespace ot::datasetapi
