// The product table of a panel's run (tavo-cli run --tsv) or of the screen
// workflow (products.tsv, the same columns after a genome column), grouped
// into the lanes of a gel picture. Standard C++ only.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "output/product_tables.h"

// The header line of tavo-cli run's product table, and that of the
// workflow's merged table (without their line ends).
inline constexpr std::string_view kLaneTableRunHeader = kProductTsvHeader;
inline constexpr std::string_view kLaneTableGenomeColumn = "genome";

// What makes a lane: a pair of the panel, a genome file of the workflow (or,
// in the run's own table, its template file), or the run's template file.
enum class LaneKey { Pair, Genome, File };

// The most lanes one picture holds.
inline constexpr int kMaxGelLanes = 200;
// The most bytes of one line (without its line end). A row is about 100
// bytes and its template name and two site sequences; anything longer is not
// a row of these tables.
inline constexpr std::size_t kMaxLaneTableLineBytes = std::size_t(1) << 20;

struct GelLane {
  std::string name;          // the pair, or the genome file, as the table has it
  std::vector<int> lengths;  // the distinct product lengths, ascending
  std::size_t products = 0;  // the rows of the lane
};

// Reads the table: its header line (either form, LF or CR LF line ends),
// then one product a line; blank lines are skipped. The lanes come in the
// order their first row appears. False with a message (naming the line)
// for a missing or other header, a row with another number of fields, a
// length that is not a whole number, a line longer than maxLineBytes, a
// table without the genome and file columns when key is Genome, one without
// the file column when key is File, and a lane more than maxLanes; lanes then holds what was read up to that line.
bool readLaneTable(std::istream& in, LaneKey key, std::vector<GelLane>& lanes,
                   std::string& error, int maxLanes = kMaxGelLanes,
                   std::size_t maxLineBytes = kMaxLaneTableLineBytes);

// The lanes' labels: for pairs their names; for genomes and files the file name, or,
// where file names repeat (s1/contigs.fa, s2/contigs.fa), the fewest
// trailing parts of the path that tell them apart.
std::vector<std::string> laneLabels(const std::vector<GelLane>& lanes, LaneKey key);
