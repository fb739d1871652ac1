// tavo-cli run --circular: its refusals, the linear run where nothing lies
// across an origin, and a pair placed across the origin of a real plasmid
// (HS11286's pKPHS2) in every output, its rotations and bedtools' cut of
// its BED pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using clitest::Outcome;
using testfiles::slurp;
using testfiles::spit;

const std::string kData = "/usr/share/doc/kleborate/examples/data";

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// The TSV's rows without its header, each split into its fields.
std::vector<std::vector<std::string>> rows(const std::string& tsv) {
  std::vector<std::vector<std::string>> out;
  const std::vector<std::string> lines = split(tsv, '\n');
  for (std::size_t i = 1; i < lines.size(); ++i) out.push_back(split(lines[i], '\t'));
  return out;
}

// FASTA records by name (the header's first word): their bases joined.
std::map<std::string, std::string> fastaByName(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string name;
  for (const std::string& line : split(text, '\n')) {
    if (line.empty()) continue;
    if (line[0] == '>') {
      name = line.substr(1, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 1);
      out[name];
    } else {
      out[name] += line;
    }
  }
  return out;
}

class CliCircular : public clitest::CliFixture {};

TEST_F(CliCircular, RefusedWithoutRecordsAsTemplatesAndForUnknownWords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      // Only tables: records are templates anyway.
      {{"--circular", "all", "--tsv", "p.tsv"}, 0, ""},
      {{"--circular", "all", "--tsv", "p.tsv", "--output", "r.txt"}, 2,
       "needs records as templates: add --each-record"},
      {{"--circular", "marked", "--output", "r.txt"}, 2, "needs records as templates: add --each-record"},
      {{"--circular", "round", "--each-record", "--tsv", "p.tsv"}, 2,
       "--circular takes \"none\", \"marked\" or \"all\", not \"round\""},
      {{"--circular", "none", "--output", "r.txt"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"run", "--primer1", p1, "--primer2", p2, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(lambda);
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0)
      for (const char* f : {"p.tsv", "r.txt"}) EXPECT_FALSE(fs::exists(dir / f)) << "nothing written";
    for (const char* f : {"p.tsv", "r.txt"}) fs::remove(dir / f);
  }
  // The workflow's check takes the words too.
  EXPECT_EQ(cli({"check", "--circular", "marked"}).status, 0);
  EXPECT_EQ(cli({"check", "--circular", "round"}).status, 2);
}

// Lambda's products lie away from its ends: a circle gives the line's table.
TEST_F(CliCircular, AwayFromTheOriginTheTableIsTheLines) {
  std::string tables[2];
  for (int circular = 0; circular < 2; ++circular) {
    std::vector<std::string> args = {"run", "--primer1", p1, "--primer2", p2, "--each-record",
                                     "--tsv", "-", "-q", lambda};
    if (circular) args.insert(args.begin() + 1, {"--circular", "all"});
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    tables[circular] = r.out;
  }
  EXPECT_GE(rows(tables[0]).size(), 1u);
  EXPECT_EQ(tables[1], tables[0]);
}

// Primers longer than their product: on a circle the downstream site of a
// product just past the origin begins at the record's end. The TSV gives
// that site as the circle turned so that it lies whole shows it, and the
// alignments place it at the record's end, wrapping as a product does.
TEST_F(CliCircular, ASiteBeforeTheOriginIsTheRecordsEndJoinedToItsStart) {
  std::mt19937 rng(5);
  const std::size_t n = 300, primer = 25, up = 2, product = 11;
  std::string bases(n, 'A');
  for (char& c : bases) c = "ACGT"[rng() % 4];
  const std::string twice = bases + bases;
  // Primer 1 from 2; the site of primer 2 ends at 12 and begins 12 bases
  // before the origin.
  const std::size_t downFrom = n + up + product - primer;
  const std::string site = twice.substr(downFrom, primer);
  const std::string primer1 = bases.substr(up, primer), primer2 = reverseComplement(site);
  const std::size_t turn = 20;  // turned so that the site lies whole
  spit(dir / "back.fa", ">c\n" + bases + "\n>turned\n" + twice.substr(n - turn, n) + "\n");
  const Outcome r = cli({"run", "--primer1", primer1, "--primer2", primer2, "--min-product", "10",
                         "--max-product", "100", "--circular", "all", "--tsv", "t.tsv",
                         "--alignments", "a.txt", "-q", "back.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The designed product on each record: its site columns (upstream_site
  // to the end, the file column aside) are the same.
  std::map<std::string, std::vector<std::string>> designed;
  for (const std::vector<std::string>& row : rows(slurp(dir / "t.tsv"))) {
    ASSERT_GE(row.size(), 18u);
    if (row[6] != std::to_string(product) || row[12] != site) continue;
    std::vector<std::string> sites(row.begin() + 11, row.end());
    sites.erase(sites.begin() + 2);  // file
    designed[row[3]] = sites;
  }
  ASSERT_EQ(designed.size(), 2u);
  EXPECT_EQ(designed["c"], designed["turned"]);
  EXPECT_EQ(designed["c"][3], "0");  // down_mismatches
  // The alignments: the site from the record's end across the origin.
  const std::string shown =
      "  " + std::to_string(downFrom + 1) + "-" + std::to_string(downFrom + primer) + " (-)";
  const std::string aligned = slurp(dir / "a.txt");
  EXPECT_NE(aligned.find(primer2 + " 3'" + shown), std::string::npos) << aligned;
}

// HS11286 with a pair placed across the origin of pKPHS2 (from its last and
// first 300 bases), on both strands, beside pairs that bind elsewhere.
class CliPlasmid : public CliCircular {
 protected:
  void SetUp() override {
    CliCircular::SetUp();
    if (!fs::exists(kData + "/Klebs_HS11286.fna.xz"))
      GTEST_SKIP() << "kleborate-examples is not installed (" << kData << ")";
    ASSERT_EQ(sh("xz -dc " + kData + "/Klebs_HS11286.fna.xz > hs.fa"), 0);
    genome = slurp(dir / "hs.fa");
    // pKPHS2's bases.
    const std::size_t header = genome.find(">CP003224.1");
    ASSERT_NE(header, std::string::npos);
    const std::size_t from = genome.find('\n', header) + 1;
    const std::size_t to = genome.find('>', from);
    for (std::size_t i = from; i < to; ++i)
      if (genome[i] != '\n' && genome[i] != '\r') plasmid += genome[i];
    n = plasmid.size();
    up = n - 250;
    forward = plasmid.substr(up, 20);
    reverse = reverseComplement(plasmid.substr(100, 20));
    length = n - up + 120;
    spit(dir / "panel.txt", "origin " + forward + " " + reverse + "\n" + "origin-rev " + reverse +
                                " " + forward + "\n" +
                                "16S AGAGTTTGATCMTGGCTCAG TACGGYTACCTTGTTACGACTT 1000 2000\n"
                                "rpoB CAGGTCGTCACGGTAACAAG GTGGTTCAGTTTCAGCATGTAC 200 1200\n");
  }

  Outcome run(const std::string& mode, const std::string& file,
              const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"run", "--primers", "panel.txt", "--each-record", "--circular",
                                     mode, "--tsv", "-", "-q"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(file);
    return cli(args);
  }

  bool wraps(const std::vector<std::string>& row) const {
    return row[3] == "CP003224.1" && std::stoll(row[5]) > static_cast<long long>(n);
  }
  // The rows that wrap (an end beyond pKPHS2's length, on pKPHS2); perfect:
  // only those whose sites pair at every position.
  std::vector<std::vector<std::string>> wrapped(const std::string& tsv, bool perfect = false) {
    std::vector<std::vector<std::string>> out;
    for (auto& row : rows(tsv))
      if (wraps(row) && (!perfect || row[8] == "1.000000")) out.push_back(row);
    return out;
  }
  // The rows that do not wrap.
  std::string unwrapped(const std::string& tsv) {
    std::string out;
    const std::vector<std::string> lines = split(tsv, '\n');
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (!wraps(split(lines[i], '\t'))) out += lines[i] + "\n";
    return out;
  }

  std::string genome, plasmid, forward, reverse;
  std::size_t n = 0, up = 0, length = 0;
};

TEST_F(CliPlasmid, AllFindsTheProductOnceMarkedOnlyOnTheMarkedRecord) {
  const Outcome linear = run("none", "hs.fa");
  ASSERT_EQ(linear.status, 0) << linear.err;
  const Outcome all = run("all", "hs.fa");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(wrapped(linear.out).empty());
  const auto across = wrapped(all.out, true);
  ASSERT_EQ(across.size(), 2u) << all.out;  // one per strand
  for (const auto& row : across) {
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(row[3], "CP003224.1");
    EXPECT_EQ(row[4], std::to_string(up + 1));
    EXPECT_EQ(row[5], std::to_string(up + length));
    EXPECT_EQ(row[6], std::to_string(length));
    EXPECT_EQ(row[7], row[0] == "origin" ? "1->2" : "2->1");
  }
  EXPECT_EQ(unwrapped(all.out), unwrapped(linear.out));
  EXPECT_FALSE(unwrapped(linear.out).empty()) << "the 16S and rpoB pairs bind elsewhere";

  // Marked: pKPHS2 only.
  std::string marked = genome;
  marked.insert(marked.find('\n', marked.find(">CP003224.1")), " circular=true");
  spit(dir / "marked.fa", marked);
  const Outcome m = run("marked", "marked.fa");
  ASSERT_EQ(m.status, 0) << m.err;
  const auto markedAcross = wrapped(m.out, true);
  ASSERT_EQ(markedAcross.size(), 2u);
  EXPECT_EQ(wrapped(m.out).size(), wrapped(all.out).size());
  // The same rows but for the file each came from.
  const auto withoutFile = [](const std::vector<std::string>& row, const std::string& file) {
    std::vector<std::string> kept(row.begin() + 3, row.end());
    std::erase(kept, file);
    return kept;
  };
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(withoutFile(markedAcross[i], "marked.fa"), withoutFile(across[i], "hs.fa"));
  const Outcome markedLinear = run("none", "marked.fa");
  EXPECT_EQ(unwrapped(m.out), unwrapped(markedLinear.out));
  // Without the marker nothing is a circle.
  EXPECT_TRUE(wrapped(run("marked", "hs.fa").out).empty());
}

// The FASTA of a product across the origin is its two BED pieces as
// bedtools getfasta -s cuts them, joined in the order of their names.
TEST_F(CliPlasmid, FastaIsTheBedPiecesCutByBedtools) {
  if (std::system("command -v bedtools >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "bedtools is not installed";
  const Outcome r = run("all", "hs.fa", {"--bed", "p.bed", "--fasta", "p.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sh("bedtools getfasta -s -name -fi hs.fa -bed p.bed -fo b.fa 2>/dev/null"), 0);
  const std::map<std::string, std::string> ours = fastaByName(slurp(dir / "p.fa"));
  std::map<std::string, std::string> joined;
  int pieces = 0;
  for (const auto& [name, bases] : fastaByName(slurp(dir / "b.fa"))) {
    // bedtools names a piece NAME/1(+)::chrom:from-to(+) or so: the name is
    // what comes before "::" and the strand.
    std::string piece = name.substr(0, name.find("::"));
    if (piece.size() > 3 && piece[piece.size() - 3] == '(') piece.resize(piece.size() - 3);
    const std::size_t slash = piece.find('/');
    if (slash != std::string::npos) ++pieces;
    joined[piece.substr(0, slash)] += bases;  // /1 sorts before /2
  }
  EXPECT_EQ(pieces, static_cast<int>(2 * wrapped(r.out).size())) << "two pieces a wrapped product";
  EXPECT_GE(pieces, 4);
  EXPECT_EQ(joined, ours);
  // The product's bases across the origin, on each strand.
  const std::string plus = plasmid.substr(up) + plasmid.substr(0, 120);
  int found = 0;
  for (const auto& [name, bases] : ours) {
    if (bases == plus || bases == reverseComplement(plus)) ++found;
  }
  EXPECT_EQ(found, 2);
}

// pKPHS2 rotated by k: the same products, each start moved by k modulo n,
// the same FASTA sequences; at the origin, one base either side of the
// sites and of the product's ends, and at random places.
TEST_F(CliPlasmid, RotatedPlasmidGivesTheSameProducts) {
  auto products = [&](const std::string& bases, std::size_t k) {
    spit(dir / "r.fa", ">pKPHS2 rotated\n" + bases + "\n");
    const Outcome r = run("all", "r.fa", {"--fasta", "r.fasta"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> fasta = fastaByName(slurp(dir / "r.fasta"));
    // Start in the unrotated record, length, direction, Pa, sites, bases.
    std::vector<std::string> out;
    std::map<std::string, int> numbers;
    for (const auto& row : rows(r.out)) {
      const std::size_t start = (std::stoull(row[4]) - 1 + k) % n;
      const std::string name = row[0] + ":" + std::to_string(++numbers[row[0]]);
      const auto seq = fasta.find(name) != fasta.end() ? fasta.at(name) : fasta.at(row[0]);
      out.push_back(std::to_string(start) + " " + row[6] + " " + row[7] + " " + row[8] + " " +
                    row[11] + " " + row[12] + " " + seq);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = products(plasmid, 0);
  ASSERT_GE(before.size(), 2u);
  std::mt19937 rng(42);
  std::vector<std::size_t> ks = {up - 1, up + 1, up + 19, up + 21, 99, 101, 119, 121, n - 1, 1};
  for (int i = 0; i < 4; ++i) ks.push_back(rng() % n);
  for (std::size_t k : ks) {
    SCOPED_TRACE("rotated by " + std::to_string(k));
    EXPECT_EQ(products(plasmid.substr(k) + plasmid.substr(0, k), k), before);
  }
}

}  // namespace
