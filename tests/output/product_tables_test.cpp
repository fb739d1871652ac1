// The TSV, BED and FASTA tables of a run against its result file: the same
// products in the same order, the same coordinates and the same sequences.
#include <algorithm>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "output/product_tables.h"
#include "output/result_writer.h"
#include "tests/support/product_fixture.h"

namespace {

std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t e = text.find(sep, at);
    if (e == std::string::npos) {
      parts.push_back(text.substr(at));
      return parts;
    }
    parts.push_back(text.substr(at, e - at));
    at = e + sep.size();
  }
}

// What the result file says of one product: its row's fields and its
// sequence from section 6 (the lines of 80 joined).
struct FileProduct {
  std::vector<std::string> row;
  std::string sequence;
};

std::vector<FileProduct> productsOfResultFile(const std::string& text) {
  const std::vector<std::string> lines = split(text, "\r\n");
  std::vector<FileProduct> out;
  std::size_t i = 1;
  for (; lines.at(i) != "#"; ++i) out.push_back({split(lines[i], "\t"), {}});
  i += 3;  // "#", "Pn: N", "#"
  for (FileProduct& p : out) {
    EXPECT_EQ(lines.at(i)[0], '>');
    for (++i; lines.at(i).empty() || lines[i][0] != '>'; ++i) {
      if (lines[i] == "#") break;
      p.sequence += lines[i];
    }
  }
  return out;
}

std::string format(OutputFormatter f, std::span<const NamedResult> pairs) {
  std::string text;
  OutputSink out(&text);
  f(pairs, out, nullptr);
  return text;
}

std::string reverseComplementOf(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
  return out;
}

std::string pseudoRandomBases(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += "ACGT"[(seed >> 16) & 3];
  }
  return s;
}

// Two pairs over two templates: pair "one" with products in every direction
// on both templates (one of exactly 80 bases, one of 161, one at the first
// base, one at the last), pair "two" with a single product, and pair "none"
// with nothing.
class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    templates = {namedTemplate("chrA first\tof two", pseudoRandomBases(3000, 1)),
                 namedTemplate("chrB", pseudoRandomBases(500, 2))};
    settings.templateCount = 2;
    settings.templatePaths = {"genomes/a.fna.gz", "-"};
    for (const Product& p :
         {productOn(templates, 1, 0, 300, 0.81, 1, 2), productOn(templates, 2, 219, 281, 0.9, 2, 1),
          productOn(templates, 1, 1000, 80, 0.95, 1, 1), productOn(templates, 1, 2000, 161, 0.9, 2, 2),
          productOn(templates, 2, 10, 250, 1.0, 1, 2)})
      one.insert(p);
    two.insert(productOn(templates, 2, 100, 211, 0.8125, 2, 1));
  }

  std::vector<NamedResult> pairs() const {
    return {{"one", resultOne}, {"none", resultNone}, {"two", resultTwo}};
  }

  std::vector<TemplateRecord> templates;
  std::vector<std::uint32_t> files = {0, 1};  // each template from a file of its own
  RunSettings settings;
  ProductList one, two, none;
  RunResult resultOne{settings, "ACGTAC", "GGTTCC", templates, one, nullptr, &files};
  RunResult resultTwo{settings, "ACGTAA", "GGTTAA", templates, two, nullptr, &files};
  RunResult resultNone{settings, "ACGTTT", "GGTTTT", templates, none, nullptr, &files};
};

TEST_F(Tables, TsvRowsAreTheResultFilesRowsInOneBasedTerms) {
  const std::vector<std::string> lines = split(format(formatProductTsv, pairs()), "\n");
  ASSERT_EQ(lines.front(),
            "pair\ttemplate\ttemplate_name\trecord_id\tstart\tend\tlength\tdirection\tpa\tiup\tidn\t"
            "upstream_site\tdownstream_site\tfile\tup_mismatches\tdown_mismatches\tup_mismatch_at\t"
            "down_mismatch_at");
  ASSERT_EQ(lines.back(), "") << "every line ends with a line feed";
  std::size_t row = 1;
  for (const auto& [name, result] : {std::pair{"one", &resultOne}, std::pair{"two", &resultTwo}}) {
    for (const FileProduct& fp : productsOfResultFile(formatResultFile(*result))) {
      SCOPED_TRACE(lines.at(row));
      const std::vector<std::string> f = split(lines.at(row++), "\t");
      ASSERT_EQ(f.size(), 18u);
      const std::string& tem = fp.row[2];
      const TemplateRecord& t = templates[std::stoul(tem) - 1];
      EXPECT_EQ(f[0], name);
      EXPECT_EQ(f[1], tem);
      EXPECT_EQ(f[2], tem == "1" ? "chrA first of two" : "chrB");
      EXPECT_EQ(f[3], tem == "1" ? "chrA" : "chrB");
      EXPECT_EQ(std::stol(f[4]), std::stol(fp.row[4]) + 1);
      EXPECT_EQ(std::stol(f[5]), std::stol(fp.row[5]) + 1);
      EXPECT_EQ(f[6], fp.row[1]);
      EXPECT_EQ(f[7], fp.row[3]);
      EXPECT_EQ(f[8], fp.row[0]);
      EXPECT_EQ(f[9], fp.row[6]);
      EXPECT_EQ(f[10], fp.row[7]);
      EXPECT_EQ(f[11], fp.row[8]);
      EXPECT_EQ(f[12], fp.row[9]);
      EXPECT_EQ(f[13], tem == "1" ? "genomes/a.fna.gz" : "-") << "the file as given";
      // start..end on the template is the result file's product sequence.
      EXPECT_EQ(t.sequence.substr(std::stoul(f[4]) - 1, std::stoul(f[6])), fp.sequence);
    }
  }
  EXPECT_EQ(row + 1, lines.size()) << "no rows for the pair without products";
}

TEST_F(Tables, BedIntervalsAreZeroBasedHalfOpenWithNumberedNames) {
  const std::vector<std::string> lines = split(format(formatProductBed, pairs()), "\n");
  const std::vector<std::string> expected = {
      "chrB\t10\t260\tone:1\t1000\t+",  "chrA\t1000\t1080\tone:2\t950\t.",
      "chrA\t2000\t2161\tone:3\t900\t.", "chrB\t219\t500\tone:4\t900\t-",
      "chrA\t0\t300\tone:5\t810\t+",    "chrB\t100\t311\ttwo\t813\t-",
      ""};
  EXPECT_EQ(lines, expected);
  // Against the result file's rows: the same products in the same order.
  std::vector<FileProduct> file = productsOfResultFile(formatResultFile(resultOne));
  ASSERT_EQ(file.size(), 5u);
  for (std::size_t i = 0; i < file.size(); ++i) {
    const std::vector<std::string> f = split(lines[i], "\t");
    EXPECT_EQ(f[1], file[i].row[4]);
    EXPECT_EQ(std::stol(f[2]), std::stol(file[i].row[5]) + 1);
  }
}

TEST_F(Tables, FastaRecordsHoldTheResultFilesSequences) {
  const std::string text = format(formatProductFasta, pairs());
  std::vector<std::string> headers, sequences;
  for (const std::string& line : split(text, "\n")) {
    if (line.empty()) continue;
    EXPECT_LE(line.size(), 80u);
    if (line[0] == '>') {
      headers.push_back(line);
      sequences.emplace_back();
    } else {
      sequences.back() += line;
    }
  }
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "no empty line after 80 bases";
  const std::vector<std::string> expected = {
      ">one:1 chrB:11-260(+) Pa=1.000000 dir=1->2",
      ">one:2 chrA:1001-1080(.) Pa=0.950000 dir=1->1",
      ">one:3 chrA:2001-2161(.) Pa=0.900000 dir=2->2",
      ">one:4 chrB:220-500(-) Pa=0.900000 dir=2->1",
      ">one:5 chrA:1-300(+) Pa=0.810000 dir=1->2",
      ">two chrB:101-311(-) Pa=0.812500 dir=2->1"};
  EXPECT_EQ(headers, expected);
  // The result file's sequences, those of "-" products (2->1) reverse
  // complemented.
  std::vector<std::string> fileSequences;
  for (const RunResult* r : {&resultOne, &resultTwo})
    for (const FileProduct& fp : productsOfResultFile(formatResultFile(*r))) {
      std::string seq = fp.sequence;
      if (fp.row[3] == "2->1") {
        std::reverse(seq.begin(), seq.end());
        for (char& c : seq) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
      }
      fileSequences.push_back(seq);
    }
  EXPECT_EQ(sequences, fileSequences);
}

// Per product: its name and place, then per site the primer over the strand
// it pairs with, a mark where it pairs, and the TSV's mismatch count.
TEST_F(Tables, AlignmentsShowEachSiteAsTheTsvCountsIt) {
  // The fixture's products with windows of their primers' length, as a
  // search gives them.
  ProductList sized;
  for (Product p : one.ordered()) {
    p.upLength = 6;
    p.downLength = 6;
    sized.insert(p);
  }
  const RunResult result{settings, "ACGTAC", "GGTTCC", templates, sized, nullptr, &files};
  const NamedResult named[] = {{"one", result}};
  const std::vector<std::string> rows = split(format(formatProductTsv, named), "\n");
  const std::vector<std::string> blocks = split(format(formatProductAlignments, named), "\n\n");
  ASSERT_EQ(blocks.back(), "") << "a blank line after every product";
  ASSERT_EQ(blocks.size(), rows.size() - 1) << "one block per TSV row";
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    SCOPED_TRACE(blocks[i]);
    const std::vector<std::string> f = split(rows[i + 1], "\t");
    const std::vector<std::string> lines = split(blocks[i], "\n");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind(">" + f[0], 0), 0u);
    EXPECT_NE(lines[0].find("  " + f[3] + ":" + f[4] + "-" + f[5] + "  " + f[6] + " bp  dir=" +
                            f[7] + "  Pa=" + f[8]),
              std::string::npos);
    EXPECT_EQ(lines[1], "  " + f[2].substr(0, f[2].find(' ')) + (f[3] == "chrA" ? " first\tof two" : ""));
    const std::string directions = f[7];
    for (int site = 0; site < 2; ++site) {
      const std::string& primerLine = lines[2 + 3 * site];
      const std::string& marks = lines[3 + 3 * site];
      const std::string& templateLine = lines[4 + 3 * site];
      const std::size_t at = primerLine.find("5' ") + 3;
      ASSERT_EQ(templateLine.find("5' ") + 3, at) << "the primer stands over the template";
      const std::string primer = primerLine.substr(at, primerLine.find(" 3'", at) - at);
      const std::string window = site == 0 ? f[11] : f[12];
      const std::string strand = site == 0 ? window : reverseComplement(window);
      EXPECT_EQ(templateLine.substr(at, strand.size() + 3), strand + " 3'");
      const std::size_t n = std::min(primer.size(), strand.size());
      int gaps = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const char mark = at + k < marks.size() ? marks[at + k] : ' ';
        EXPECT_EQ(mark == '|', basesCompatible(primer[k], strand[k])) << k;
        gaps += mark != '|';
      }
      EXPECT_EQ(std::to_string(gaps), f[14 + site]);
      EXPECT_NE(templateLine.find("mismatches " + f[14 + site]), std::string::npos);
      EXPECT_NE(templateLine.find(site == 0 ? " (+)" : " (-)"), std::string::npos);
    }
  }
}

TEST_F(Tables, AnEmptyRunWritesTheHeaderOnlyAndNothingElse) {
  const std::vector<NamedResult> empty = {{"none", resultNone}};
  EXPECT_EQ(format(formatProductTsv, empty), std::string(kProductTsvHeader) + "\n");
  EXPECT_EQ(format(formatProductBed, empty), "");
  EXPECT_EQ(format(formatProductFasta, empty), "");
}

// A product across the origin of a circular record of n bases: its end is
// above n in the TSV and the FASTA header, the BED gives the two pieces
// either side of the origin, named /1 and /2 in the order the product reads
// on its strand, and the FASTA's bases are those pieces joined.
TEST(WrappedProducts, BedPiecesJoinToTheFastaSequence) {
  const std::size_t n = 400;
  const std::vector<TemplateRecord> templates = {namedTemplate("plasmid p1", pseudoRandomBases(n, 9))};
  const std::string& seq = templates[0].sequence;
  const std::string twice = seq + seq;  // a wrapped product's bases lie in order here
  struct Case {
    int begin, length, up, down;
    char strand;
  };
  const Case cases[] = {
      {350, 100, 1, 2, '+'}, {350, 100, 2, 1, '-'}, {399, 2, 1, 1, '.'},
      {1, 400, 1, 2, '+'},   {200, 250, 2, 1, '-'},
  };
  RunSettings settings;
  settings.templateCount = 1;
  ProductList products;
  ProductSequences sequences;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Product p = productOn(templates, 1, 0, 50, 0.9, cases[i].up, cases[i].down);
    p.begin = cases[i].begin;
    p.length = cases[i].length;
    p.end = p.begin + p.length - 1;
    // Pa falls with the cases, so the tables list them in this order.
    p.pa = 0.99 - 0.01 * static_cast<double>(i);
    products.insert(p);
  }
  // The bytes cut from the record itself, and from the stretches a dropped
  // record keeps for its products.
  std::vector<Stretch> stretches;
  coverProducts(products.ordered(), n, stretches);
  std::string error;
  ASSERT_TRUE(sequences.keep(1, seq, stretches, error)) << error;
  ASSERT_TRUE(sequences.finish(error)) << error;
  for (const ProductSequences* store : {static_cast<const ProductSequences*>(nullptr), static_cast<const ProductSequences*>(&sequences)}) {
  SCOPED_TRACE(store ? "from the kept stretches" : "from the record");
  const RunResult result{settings, "ACGT", "ACGT", templates, products, store};
  const NamedResult pairs[] = {{"w", result}};
  const std::vector<std::string> bed = split(format(formatProductBed, pairs), "\n");
  const std::vector<std::string> tsv = split(format(formatProductTsv, pairs), "\n");
  const std::vector<std::string> fasta = split(format(formatProductFasta, pairs), "\n");
  std::size_t line = 0, record = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string name = "w:" + std::to_string(i + 1);
    const long long end = c.begin + c.length;  // 0-based, exclusive
    // The pieces as (from, to) on the record, in the product's reading order.
    std::vector<std::pair<long long, long long>> pieces = {{c.begin, n}, {0, end - static_cast<long long>(n)}};
    if (c.strand == '-') std::swap(pieces[0], pieces[1]);
    std::string joined;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::vector<std::string> f = split(bed.at(line++), "\t");
      ASSERT_EQ(f.size(), 6u);
      EXPECT_EQ(f[0], "plasmid");
      EXPECT_EQ(std::stoll(f[1]), pieces[k].first);
      EXPECT_EQ(std::stoll(f[2]), pieces[k].second);
      EXPECT_EQ(f[3], name + "/" + std::to_string(k + 1));
      EXPECT_EQ(f[5], std::string(1, c.strand));
      std::string bases = seq.substr(static_cast<std::size_t>(f[1] == f[2] ? 0 : std::stoll(f[1])),
                                     static_cast<std::size_t>(std::stoll(f[2]) - std::stoll(f[1])));
      joined += c.strand == '-' ? reverseComplementOf(bases) : bases;
    }
    const std::vector<std::string> row = split(tsv.at(i + 1), "\t");
    EXPECT_EQ(std::stoll(row[4]), c.begin + 1);
    EXPECT_EQ(std::stoll(row[5]), end);
    EXPECT_GT(std::stoll(row[5]), static_cast<long long>(n));
    EXPECT_EQ(fasta.at(record++).substr(0, name.size() + 1), ">" + name);
    std::string bases;
    while (record < fasta.size() && !fasta[record].empty() && fasta[record][0] != '>') bases += fasta[record++];
    EXPECT_EQ(bases, joined);
    const std::string plus = twice.substr(static_cast<std::size_t>(c.begin), static_cast<std::size_t>(c.length));
    EXPECT_EQ(bases, c.strand == '-' ? reverseComplementOf(plus) : plus);
  }
  EXPECT_EQ(line + 1, bed.size());
  }
}

TEST(RecordId, IsTheFirstWordOfTheName) {
  for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"NC_001416.1 Enterobacteria phage lambda", "NC_001416.1"},
           {"chr1\tassembled", "chr1"},
           {"plain", "plain"},
           {"", ""},
           {" leading", "leading"},
           {" \t r12 x", "r12"},
           {"  ", ""}}) {
    EXPECT_EQ(recordId(name), id) << name;
  }
}

}  // namespace
