#include "enterprise/installer/mac/onramp/download.h"

#include <gtest/gtest.h>

namespace {

class Recorder : public Onramp::DownloadCallbacks {
 public:
  void OnProgress(unsigned promille, unsigned long long fullSize) override { calls.emplace_back(promille, fullSize); }
  std::vector<std::pair<unsigned, unsigned long long>> calls;
};

TEST(DownloadProgress, EachPercentageOnceAsPromilleWithTheSize) {
  Recorder recorder;
  Onramp::Detail::ProgCallback progress(recorder, 12345678901ull);
  for (unsigned percent : {0u, 0u, 1u, 1u, 2u, 2u, 57u, 100u, 100u}) progress.Set(percent, u"randomString");
  progress.SetStage(1, u"stage", 2);  // not a progress figure
  EXPECT_EQ(recorder.calls, (std::vector<std::pair<unsigned, unsigned long long>>{
                                {0, 12345678901ull}, {10, 12345678901ull}, {20, 12345678901ull},
                                {570, 12345678901ull}, {1000, 12345678901ull}}));
}

}  // namespace
