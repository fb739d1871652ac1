#include "engine/mismatches.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/alphabet.h"

namespace {

struct Case {
  const char* primer;  // as searched
  const char* window;
  bool downstream;
  int count;
  const char* places;
  int nearest;
};

TEST(SiteMismatches, PlacesAreCountedFromThePrimersThreePrimeEnd) {
  const Case cases[] = {
      {"ACGTACGT", "ACGTACGT", false, 0, "-", 0},
      // Upstream: the primer's 3' base is the window's last.
      {"ACGTACGT", "ACGTACGA", false, 1, "1", 1},
      {"ACGTACGT", "TCGTACGT", false, 1, "8", 8},
      {"ACGTACGT", "TCGTACCA", false, 3, "1,2,8", 1},
      // Downstream: the reverse complement's first base is the 3' base.
      {"ACGTACGT", "TCGTACGT", true, 1, "1", 1},
      {"ACGTACGT", "ACGTACGA", true, 1, "8", 8},
      {"ACGTACGT", "TCGTACCA", true, 3, "1,7,8", 1},
      // Degenerate primer codes pair with every base they stand for.
      {"RYKMSWBDHVN", "GCTCGAGAACT", false, 0, "-", 0},
      {"RYKMSWBDHVN", "CCTCGAGAACT", false, 1, "11", 11},
      // A template N pairs with nothing, not even a primer N; a primer U with
      // nothing; a lower-case template letter with nothing.
      {"NNA", "NAA", false, 1, "3", 3},
      {"UAA", "TAA", false, 1, "3", 3},
      {"AAA", "AaA", false, 1, "2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primer) + " / " + c.window + (c.downstream ? " down" : " up"));
    const SiteMismatches m = siteMismatches(c.primer, c.window, c.downstream);
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.places, c.places);
    EXPECT_EQ(m.nearest3Prime, c.nearest);
  }
}

// A downstream site is searched with the reverse complement; its places must
// be those of the primer itself against the site's other strand, read from
// the primer's 3' end.
TEST(SiteMismatches, ADownstreamSiteCountsAsThePrimerOnTheOtherStrand) {
  const std::string primer = "GGTTATCGAAATCAGCCACAGCGCC";
  std::string rc = reverseComplement(primer);
  std::string window = rc;
  window[0] = window[0] == 'A' ? 'C' : 'A';    // the primer's 3' base
  window[5] = window[5] == 'A' ? 'C' : 'A';    // its sixth from the 3' end
  const SiteMismatches down = siteMismatches(rc, window, true);
  const std::string otherStrand = reverseComplement(window);
  const SiteMismatches asUpstream = siteMismatches(primer, otherStrand, false);
  EXPECT_EQ(down.places, "1,6");
  EXPECT_EQ(asUpstream.places, down.places);
  EXPECT_EQ(asUpstream.count, 2);
}



// The filters keep a site exactly when its mismatches, as siteMismatches
// counts and places them, are within both bounds; the reused-room form gives
// the same values as the returning one.
TEST(SiteFilter, KeepsASiteByItsCountAndItsNearestPlace) {
  const struct {
    const char* primer;
    const char* window;
    bool downstream;
  } sites[] = {
      {"ACGTACGT", "ACGTACGT", false}, {"ACGTACGT", "ACGTACGA", false},
      {"ACGTACGT", "ACGAACGT", false}, {"ACGTACGT", "TCGTACCA", false},
      {"ACGTACGT", "TCGTACCA", true},  {"ACGTACGT", "ACGTACGA", true},
      {"RYKMSWBDHVN", "CCTCGAGAACT", false}, {"NNNN", "NNNN", false},
  };
  const SiteFilter filters[] = {{-1, 0}, {0, 0}, {1, 0}, {3, 0}, {-1, 1}, {-1, 2},
                                {-1, 5}, {2, 3}, {0, 100}, {100000, 100000}};
  SiteMismatches reused;
  reused.places = "a longer text left from before";
  for (const auto& s : sites) {
    const SiteMismatches m = siteMismatches(s.primer, s.window, s.downstream);
    siteMismatches(s.primer, s.window, s.downstream, reused);
    EXPECT_EQ(reused.count, m.count);
    EXPECT_EQ(reused.places, m.places);
    EXPECT_EQ(reused.nearest3Prime, m.nearest3Prime);
    for (const SiteFilter& f : filters) {
      SCOPED_TRACE(std::string(s.primer) + " / " + s.window + (s.downstream ? " down" : " up") +
                   " max " + std::to_string(f.maxMismatches) + " clean " +
                   std::to_string(f.clean3Prime));
      const bool withinCount = f.maxMismatches < 0 || m.count <= f.maxMismatches;
      const bool clean = m.count == 0 || m.nearest3Prime > f.clean3Prime;
      EXPECT_EQ(f.keeps(s.primer, s.window, s.downstream), withinCount && clean);
    }
  }
  EXPECT_FALSE((SiteFilter{}).active());
  EXPECT_TRUE((SiteFilter{0, 0}).active());
  EXPECT_TRUE((SiteFilter{-1, 1}).active());
}

}  // namespace
