// One binding-site search: which template, which primer, which direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>


enum SearchDirection : std::int32_t { Downstream = 0, Upstream = 1 };

// Which template bases a window's anchor (the primer's 3' letter: the last
// of the searched primer upstream, the first of its reverse complement
// downstream) is taken on. Exact, the dialog's rule: the template byte is
// that letter itself, so a degenerate 3' letter anchors only where the
// template carries the same code. Iupac: any of A, C, G and T that the
// letter's code includes, so that the anchor then pairs.
enum class AnchorRule : std::int32_t { Exact = 0, Iupac = 1 };

// The template bytes the anchor letter is taken on under the rule, written
// to out (at most 4); returns how many. Exact: the letter itself; Iupac: the
// bases of A, C, G, T that basesCompatible pairs with it, in that order
// (none for a letter that pairs with none).
int anchorBases(char letter, AnchorRule rule, char out[4]);

// The values of one search. The template and primer memory it views must
// outlive the site lists the search fills.
struct SearchJob {
  std::string_view sequence;  // the template's bases, upper-case
  std::int32_t templateNumber = 0;
  std::int32_t direction = Upstream;
  std::string_view primer;  // not empty; the reverse complement downstream
  double threshold = 0.0;
  std::int32_t primerNumber = 0;
  AnchorRule anchor = AnchorRule::Exact;

  // Windows of the search (N - P + 1); 0 or less when the template is
  // shorter than the primer.
  std::int64_t windowCount() const {
    return static_cast<std::int64_t>(sequence.size()) - static_cast<std::int64_t>(primer.size()) + 1;
  }
};

// The same search: the same template and primer memory, the same values.
bool sameSearch(const SearchJob& a, const SearchJob& b);

// The primers of a run as searched: normalized upstream, reverse
// complements downstream.
struct RunPrimers {
  std::string_view primer1, primer2;
  std::string_view reverse1, reverse2;
};

// Searches per template, in run order: Primer1 and Primer2 upstream, then
// Primer1 and Primer2 downstream.
inline constexpr std::size_t kSearchesPerTemplate = 4;

// Every search of a run over these templates (numbered from 1), in run
// order: search s of template n is element kSearchesPerTemplate * (n - 1) + s.
std::vector<SearchJob> runSearchJobs(const std::vector<std::string_view>& sequences,
                                     const RunPrimers& primers, double upThreshold,
                                     double downThreshold);

// The jobs without the Primer2 searches (a "single primer" run).
std::vector<SearchJob> withoutPrimer2(std::vector<SearchJob> jobs);
