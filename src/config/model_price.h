#pragma once
// What the user says a custom model costs: an input and an output price,
// each per million tokens in the catalog's currency. A model the user set
// no price for is unpriced, which the gateway counts without a cost; it is
// never written as free.

#include <optional>
#include <string>

namespace lumbra::config {

struct ModelPrice {
    double input = 0;
    double output = 0;
    bool operator==(const ModelPrice&) const = default;
};

// An amount of money as the user typed it ("1.25", "1,25", " 0 "): zero or
// more; nothing when the text is empty or not an amount.
std::optional<double> ParseAmount(const std::string& text);

// The two prices as typed ("1.25", "1,25", "0"): a price only when both
// are amounts of zero or more; nothing when either is empty or not one.
std::optional<ModelPrice> ParseModelPrice(const std::string& input, const std::string& output);

// A three-letter currency code in capitals ("USD") as the catalog names
// it, or empty when the text is none: the gateway refuses any other form.
std::string CurrencyCode(const std::string& text);

}  // namespace lumbra::config
