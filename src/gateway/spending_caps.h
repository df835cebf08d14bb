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

// The caps as the settings show them: the file's, with those the
// organisation locks and, while the user has not chosen caps, those it
// presets (config/policy_spending_caps.h), also before there is a file.
SpendingCaps EffectiveSpendingCaps(const std::string& data_folder);

// Brings the data folder's gateway file in line with the caps the
// organisation locks or presets; the programs call it at start.
void EnforcePolicySpendingCaps(const std::string& data_folder);

// A cap as the user typed it: empty is off; otherwise a positive amount
// ("2.5", "2,5"). Nothing when the text is neither.
std::optional<std::optional<double>> ParseCap(const std::string& text);

}  // namespace lumbra::config
