#pragma once
// The spending caps in the gateway's configuration file: `usage.dailyCap`
// and `usage.monthlyCap`, amounts in the file's `currency` (USD when it
// names none), which the gateway reads again whenever the file changes. An
// absent cap is off.

#include <optional>
#include <string>

namespace lumbra::config {

struct SpendingCaps {
    std::optional<double> daily;
    std::optional<double> monthly;
    std::string currency = "USD";
};

// The caps of `data_folder`'s gateway file; none when it has none or does
// not read.
SpendingCaps ReadSpendingCaps(const std::string& data_folder);

// Writes the caps into the file, keeping everything else in it; false when
// there is no file to write them into or it could not be written.
bool WriteSpendingCaps(const std::string& data_folder, const SpendingCaps& caps);

// A cap as the user typed it: empty is off; otherwise a positive amount
// ("2.5", "2,5"). Nothing when the text is neither.
std::optional<std::optional<double>> ParseCap(const std::string& text);

}  // namespace lumbra::config
