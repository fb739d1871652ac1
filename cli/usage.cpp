/*
 * Holds the help text of the command line as one string constant.
 */
#include "cli/commands.h"

// The pointer refers to a string literal, which lives as long as the program, so the caller must
// not free or change it. Spaces and line breaks reach the terminal as typed here. A closing
// parenthesis directly followed by a double quote would end the raw literal early.
const char* usageText() {
  // The numbers are plain text, so a changed default or limit has to be edited here too. The size
  // wording follows predictProducts: bounds of 200 and 3200 admit end - begin from 200 to 3199,
  // and length is one more, 201 to 3200.
  return R"(Usage: tavo-cli run --primer1 SEQ --primer2 SEQ --template FILE [--template FILE ...]
                    --output RESULT [options]
       tavo-cli gel RESULT --output FILE [--ladder small|large]
       tavo-cli --help | --version

Simulated PCR from the command line: slides both primers along every template,
scores binding sites, pairs them into products and writes a result file that is
byte for byte what the desktop program writes for the same settings.

run options:
  --primer1 SEQ          first primer, IUPAC codes (degenerate letters allowed)
  --primer2 SEQ          second primer
  --template FILE        a template sequence file; repeat for up to 100 files
  --output RESULT        the result file to write
  --up-threshold X       lowest score of an upstream site, 0 to 1 (default 0.8)
  --down-threshold X     lowest score of a downstream site, 0 to 1 (default 0.8)
  --pa-threshold X       lowest amplification factor Pa, 0 to 1 (default 0.8)
  --min-product N        product size bound, 10 to 10000 (default 200)
  --max-product N        product size bound, 10 to 10000 (default 3200);
                         products are longer than the min and at most the max
  --single-primer        search primer 1 only
  --pa-formula F         product: Pa = Iup * Idn (default); mean: (Iup + Idn) / 2
  --verbose              print the procedure log on standard error
  -h, --help             this text
  --version              the program's version

gel options:
  RESULT                 a result file written by a run
  --output FILE          the picture to write: .bmp (the viewer's bitmap export)
                         or .png
  --ladder small|large   the size ladder (default small)

Values are read as the dialog reads its boxes: leading blanks are skipped and a
leading number is taken ("0.5x" reads as 0.5). Exit status: 0 when the output
was written, 1 when the run failed, 2 for a rejected argument.
)";
}
