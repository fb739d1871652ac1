// The FASTA records of a template file, counted as each-record reading
// splits them. A run that reads a file whole sees a second record as it
// reads (BatchOptions::severalRecords); only then is the file counted, for
// the number its message gives.
#pragma once

#include <cstdint>
#include <string>

struct RecordCount {
  // 0 for a file that is not FASTA records (it is one template either way)
  // or that cannot be read. A compressed file is inflated only up to its
  // second record: then records is 2 and atLeast is set.
  std::uint64_t records = 0;
  bool atLeast = false;
};

// Counts the records of a regular file on this thread. Standard input and
// other streams are not counted (reading them here would take what they
// hold): records stays 0. Damage is left for the run to report.
RecordCount countRecords(const std::string& path);

// "3 records", or "several records" when the count is not exact.
std::string recordCountText(const RecordCount& count);
