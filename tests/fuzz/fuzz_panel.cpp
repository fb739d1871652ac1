// Arbitrary text as a primer panel: parsePanel either refuses it with a
// line-numbered message or gives pairs that hold what a run needs (safe,
// unique names; primers of the nucleotide codes; bounds in range), and the
// pairs written back as a panel read as the same pairs.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "input/primer_panel.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunSettings settings;
  settings.minProduct = 150;
  settings.maxProduct = 900;
  std::vector<PrimerPair> pairs;
  std::string error;
  if (!parsePanel(text, settings, pairs, error)) {
    FUZZ_CHECK(pairs.empty(), "a refused panel gave %zu pairs", pairs.size());
    FUZZ_CHECK(error.rfind("line ", 0) == 0 || error == "the panel holds no pair.",
               "message without a line: %s", error.c_str());
    return 0;
  }
  FUZZ_CHECK(!pairs.empty(), "an accepted panel without pairs");
  std::set<std::string> names;
  std::string again;
  for (const PrimerPair& p : pairs) {
    FUZZ_CHECK(isSafePairName(p.name), "unsafe name \"%s\"", p.name.c_str());
    FUZZ_CHECK(names.insert(p.name).second, "name \"%s\" twice", p.name.c_str());
    for (const std::string* primer : {&p.primer1, &p.primer2}) {
      std::string check = *primer;
      FUZZ_CHECK(!check.empty() && normalizePrimer(check), "primer \"%s\"", primer->c_str());
    }
    for (std::uint32_t bound : {p.minProduct, p.maxProduct})
      FUZZ_CHECK(bound >= kProductBoundMin && bound <= kProductBoundMax, "bound %u", bound);
    again += p.name + "\t" + p.primer1 + "\t" + p.primer2 + "\t" + std::to_string(p.minProduct) +
             "\t" + std::to_string(p.maxProduct) + "\n";
  }
  std::vector<PrimerPair> reread;
  FUZZ_CHECK(parsePanel(again, settings, reread, error), "written back: %s", error.c_str());
  FUZZ_CHECK(reread.size() == pairs.size(), "%zu pairs read back of %zu", reread.size(),
             pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    FUZZ_CHECK(reread[i].name == pairs[i].name && reread[i].primer1 == pairs[i].primer1 &&
                   reread[i].primer2 == pairs[i].primer2 &&
                   reread[i].minProduct == pairs[i].minProduct &&
                   reread[i].maxProduct == pairs[i].maxProduct,
               "pair %zu differs when read back", i);
  return 0;
}
