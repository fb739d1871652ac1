// Binding sites and the search that finds them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "engine/search_job.h"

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
//
// A search can store millions of sites, so the list does not keep them as
// BindingSite records: what the sites of one search share (template,
// primer, numbers, direction, window length) is kept once, and each site is
// 16 bytes (score, end and the index of its shared part). Reading gives
// BindingSite values.
class SiteList {
 public:
  class const_iterator;

  // Puts the site before the first site whose begin is >= site.begin.
  void insert(const BindingSite& site);

  std::size_t size() const { return sites_.size(); }
  bool empty() const { return sites_.empty(); }
  BindingSite operator[](std::size_t i) const { return expand(sites_[i]); }
  // Single fields, without forming the whole site.
  std::int32_t beginAt(std::size_t i) const { return beginOf(sites_[i]); }
  std::int32_t endAt(std::size_t i) const { return sites_[i].end; }
  double scoreAt(std::size_t i) const { return sites_[i].score; }
  const_iterator begin() const;
  const_iterator end() const;
  void clear() {
    sites_.clear();
    sites_.shrink_to_fit();
    kinds_.clear();
    kinds_.shrink_to_fit();
  }

  // The packed form of a site (for the search's own runs).
  struct Packed {
    double score;
    std::int32_t end;
    std::uint32_t kind;
  };
  Packed pack(const BindingSite& site);
  // The kind pack gives every site of the job (whose windows lie whole in
  // its sequence): its sites are then packed as {score, begin + primer
  // length - 1, kind}, with no BindingSite formed and no kind compared.
  std::uint32_t kindOf(const SearchJob& job);
  // Merges a run of packed sites with strictly increasing begin, as if each
  // site were passed to insert() in order, in time linear in both lists;
  // run is emptied.
  void insertPackedRun(std::vector<Packed>& run);
  // Takes over sites already in the list's order (ascending begin; among
  // equal begins the later inserted first), packed with this list's kinds,
  // into a list still empty; sites is emptied.
  void takeSorted(std::vector<Packed>& sites) {
    sites_.swap(sites);
    sites.clear();
  }

 private:
  // What sites share: the window is the `windowLength` bytes at address
  // windowBase + begin, and begin is end - endOffset.
  struct Kind {
    std::uintptr_t windowBase;
    std::string_view primer;
    std::int32_t templateNumber;
    std::int32_t direction;
    std::int32_t primerNumber;
    std::uint32_t windowLength;
    std::int64_t endOffset;
  };
  std::uint32_t kindIndex(const Kind& k);
  std::int32_t beginOf(const Packed& p) const {
    return static_cast<std::int32_t>(p.end - kinds_[p.kind].endOffset);
  }
  BindingSite expand(const Packed& p) const {
    const Kind& k = kinds_[p.kind];
    const std::int32_t begin = static_cast<std::int32_t>(p.end - k.endOffset);
    BindingSite s;
    s.window = std::string_view(
        reinterpret_cast<const char*>(k.windowBase + static_cast<std::uintptr_t>(
                                                         static_cast<std::intptr_t>(begin))),
        k.windowLength);
    s.primer = k.primer;
    s.templateNumber = k.templateNumber;
    s.score = p.score;
    s.begin = begin;
    s.end = p.end;
    s.direction = k.direction;
    s.primerNumber = k.primerNumber;
    return s;
  }

  std::vector<Packed> sites_;
  std::vector<Kind> kinds_;
  std::uint32_t lastKind_ = 0;
};

class SiteList::const_iterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = BindingSite;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = BindingSite;

  const_iterator() = default;
  BindingSite operator*() const { return list_->expand(*at_); }
  BindingSite operator[](difference_type n) const { return list_->expand(at_[n]); }
  const_iterator& operator++() { ++at_; return *this; }
  const_iterator operator++(int) { const_iterator t = *this; ++at_; return t; }
  const_iterator& operator--() { --at_; return *this; }
  const_iterator operator--(int) { const_iterator t = *this; --at_; return t; }
  const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
  const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
  friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
  friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
  friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
  friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
    return a.at_ - b.at_;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
  friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

 private:
  friend class SiteList;
  const_iterator(const SiteList* list, const Packed* at) : list_(list), at_(at) {}
  const SiteList* list_ = nullptr;
  const Packed* at_ = nullptr;
};

inline SiteList::const_iterator SiteList::begin() const {
  return const_iterator(this, sites_.data());
}
inline SiteList::const_iterator SiteList::end() const {
  return const_iterator(this, sites_.data() + sites_.size());
}

// The site of the job's window at begin, with its score.
inline BindingSite siteOf(const SearchJob& job, std::int64_t begin, double score) {
  BindingSite site;
  site.window = job.sequence.substr(static_cast<std::size_t>(begin), job.primer.size());
  site.primer = job.primer;
  site.templateNumber = job.templateNumber;
  site.score = score;
  site.begin = static_cast<std::int32_t>(begin);
  site.end = static_cast<std::int32_t>(begin + static_cast<std::int64_t>(job.primer.size()) - 1);
  site.direction = job.direction;
  site.primerNumber = job.primerNumber;
  return site;
}

// Slides the job's primer along its template and adds every anchored window
// whose score reaches the threshold. The template and primer must outlive
// the list. control (may be null) supplies the stop flag and event
// processing.
void searchBindingSites(SiteList& list, const SearchJob& job, RunControl* control = nullptr);
