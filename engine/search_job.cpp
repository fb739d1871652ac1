/*
 * Lays out a run's searches as a flat job list, compares jobs, and turns an anchor letter into the
 * template bytes it accepts.
 */
#include "engine/search_job.h"

#include <algorithm>
#include <cstring>

#include "engine/alphabet.h"

bool sameSearch(const SearchJob& a, const SearchJob& b) {
  // The template is compared by address and length, without reading its bases, but the primer by
  // its text. Comparing the threshold's bits lets a NaN equal an identical NaN, while 0.0 and -0.0
  // differ.
  return a.sequence.data() == b.sequence.data() && a.sequence.size() == b.sequence.size() &&
         a.templateNumber == b.templateNumber && a.direction == b.direction &&
         a.primer == b.primer && std::memcmp(&a.threshold, &b.threshold, sizeof a.threshold) == 0 &&
         a.primerNumber == b.primerNumber && a.anchor == b.anchor;
}

int anchorBases(char letter, AnchorRule rule, char out[4]) {
  if (rule == AnchorRule::Exact) {
    out[0] = letter;
    return 1;
  }
  int n = 0;
  for (char b : {'A', 'C', 'G', 'T'})
    if (basesCompatible(letter, b)) out[n++] = b;
  return n;
}

std::vector<SearchJob> runSearchJobs(const std::vector<std::string_view>& sequences,
                                     const RunPrimers& primers, double upThreshold,
                                     double downThreshold) {
  std::vector<SearchJob> jobs;
  jobs.reserve(kSearchesPerTemplate * sequences.size());
  std::int32_t n = 0;
  for (const std::string_view seq : sequences) {
    ++n;
    jobs.push_back({seq, n, Upstream, primers.primer1, upThreshold, 1});
    jobs.push_back({seq, n, Upstream, primers.primer2, upThreshold, 2});
    // The push order fixes the index: template 2's first downstream search is element 4 * (2 - 1)
    // + 2 = 6.
    jobs.push_back({seq, n, Downstream, primers.reverse1, downThreshold, 1});
    jobs.push_back({seq, n, Downstream, primers.reverse2, downThreshold, 2});
  }
  return jobs;
}

std::vector<SearchJob> withoutPrimer2(std::vector<SearchJob> jobs) {
  // The remaining jobs keep their order, now two per template, so indexing by kSearchesPerTemplate
  // no longer applies.
  std::erase_if(jobs, [](const SearchJob& j) { return j.primerNumber == 2; });
  return jobs;
}
