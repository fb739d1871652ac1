// Reading and showing the dialog's numeric fields, shared by the desktop
// dialog and the command line so that both accept exactly the same text.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "settings/run_settings.h"

namespace exchange {

enum class ReadStatus { Ok, NotANumber, OutOfRange };

inline constexpr std::uint32_t kMinProductBound = kProductBoundMin;
inline constexpr std::uint32_t kMaxProductBound = kProductBoundMax;

// Max/Min Product: the first 63 characters; leading white space skipped; an
// optional sign and digits form the value, the rest is ignored. A minus sign
// gives a value above 10000. On NotANumber value is left unchanged; on
// OutOfRange it holds the out-of-range value.
// consumed (may be null) gets the number of characters of text the read
// took (white space included): the rest was ignored.
ReadStatus readUnsignedField(std::string_view text, std::uint32_t& value,
                             std::uint32_t min = kMinProductBound,
                             std::uint32_t max = kMaxProductBound,
                             std::size_t* consumed = nullptr);

// Thresholds: the first 399 characters; leading white space skipped; a
// decimal floating-point number, the rest ignored; min to max pass.
ReadStatus readDoubleField(std::string_view text, double& value, double min = 0.0,
                           double max = 1.0, std::size_t* consumed = nullptr);

// The messages, with the range bounds filled in.
std::string notUnsignedMessage();     // "Please enter a positive integer."
std::string unsignedRangeMessage();   // "Please enter an integer between 10 and 10000."
std::string notNumberMessage();       // "Please enter a number."
std::string doubleRangeMessage();     // "Please enter a number between 0 and 1."
// The messages of a setting of the table, with its own bounds.
std::string notValueMessage(const settings::Setting& s);
std::string rangeMessage(const settings::Setting& s);

// Fields to text, as the dialog shows them.
std::string formatUnsigned(std::uint32_t value);
std::string formatDouble(double value);  // up to 15 significant digits, shortest form

// Where the exchange takes the settings' texts from and where it reports a
// rejected one: the dialog's boxes, or the command line's arguments.
class SettingsInput {
 public:
  virtual ~SettingsInput() = default;
  // The text of an exchanged setting (a flag: "1" on, "0" off); nullopt
  // leaves the field as it is.
  virtual std::optional<std::string> text(const settings::Setting& s) = 0;
  virtual void reject(const settings::Setting& s, const std::string& text,
                      const std::string& message) = 0;
  // A number was read from the start of text and ignored holds what was left
  // unread (not only white space). The dialog says nothing; the default does
  // nothing.
  virtual void ignored(const settings::Setting& s, const std::string& text,
                       std::string_view ignored, const std::string& readAs) {
    (void)s, (void)text, (void)ignored, (void)readAs;
  }
};

// The exchanged settings in table order, each read, stored and tested
// against its range before the next one is read (a read that leaves
// characters unread is passed to input.ignored). The first rejection ends
// the exchange: the settings before it hold their new values, the rejected
// one what its read stored, the later ones their old values.
bool readSettings(RunSettings& settings, SettingsInput& input);

// A setting as writeControls shows it (a flag: "1" or "0").
std::string formatSetting(const RunSettings& settings, const settings::Setting& s);

}  // namespace exchange
