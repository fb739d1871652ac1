// Nucleotide alphabet: the 16 IUPAC codes, primer normalisation, reverse
// complement and the primer/template compatibility rule.
#pragma once

#include <string>

namespace alphabet {
// The three tables, aligned by position (A C G T U R Y K M S W B D H V N).
inline constexpr char kLowerCodes[] = "acgturykmswbdhvn";
inline constexpr char kUpperCodes[] = "ACGTURYKMSWBDHVN";
inline constexpr char kComplements[] = "TGCAAYRMKSWVHDBN";
inline constexpr int kCodeCount = 16;

// Primer codes that include each template base (U excluded).
inline constexpr char kCompatibleA[] = "ARMWDHVN";
inline constexpr char kCompatibleC[] = "CYMSBHVN";
inline constexpr char kCompatibleG[] = "GRKSBDVN";
inline constexpr char kCompatibleT[] = "TYKWBDHN";
}  // namespace alphabet

// Rewrites the primer in place: codes become upper case, any other ASCII
// letter lower case. True when every character was one of the 16 codes.
bool normalizePrimer(std::string& primer);

// Reverse complement of an upper-case primer; the argument is unchanged.
std::string reverseComplement(const std::string& primer);

// True when the primer base can pair with the template base.
bool basesCompatible(char primerBase, char templateBase);
