// Binding sites and the search that finds them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/control.h"

enum SearchDirection : std::int32_t { Downstream = 0, Upstream = 1 };

// One scored binding site. window and primer view memory owned by the run
// (the template's sequence and the searched primer), which outlives its
// site lists; a record holds no copy of its bases.
struct BindingSite {
  std::string_view window;
  std::string_view primer;
  std::int32_t templateNumber = -1;
  double score = 0.0;
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::int32_t direction = Upstream;
  std::int32_t primerNumber = 0;
};

// Sites of one template and one direction, by ascending begin; among equal
// begins the site inserted later comes first.
class SiteList {
 public:
  using const_iterator = std::vector<BindingSite>::const_iterator;

  // Puts the site before the first site whose begin is >= site.begin.
  void insert(const BindingSite& site);

  // Inserts a run of sites with strictly increasing begin, as if each were
  // passed to insert() in order, in time linear in both lists.
  void insertRun(std::vector<BindingSite>& run);

  std::size_t size() const { return sites_.size(); }
  bool empty() const { return sites_.empty(); }
  const BindingSite& operator[](std::size_t i) const { return sites_[i]; }
  const_iterator begin() const { return sites_.begin(); }
  const_iterator end() const { return sites_.end(); }
  void clear() {
    sites_.clear();
    sites_.shrink_to_fit();
  }

 private:
  std::vector<BindingSite> sites_;
  std::vector<BindingSite> scratch_;
};

// Slides the primer along the template and adds every anchored window whose
// score reaches the threshold. The template and primer must outlive the list.
// control (may be null) supplies the stop flag and event processing.
void searchBindingSites(SiteList& list, std::string_view templateSequence,
                        std::int32_t templateNumber, std::int32_t direction,
                        std::string_view primer, double threshold,
                        std::int32_t primerNumber, RunControl* control = nullptr);
