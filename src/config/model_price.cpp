/*
 * Reads what the user typed as a custom model's prices and checks the catalog's currency code.
 * ParseModelPrice runs ParseAmount on both fields and gives a price only when both parse;
 * CurrencyCode turns a three-letter code into capitals.
 */
#include "config/model_price.h"

#include <charconv>
#include <cmath>

namespace lumbra::config {
std::optional<double> ParseAmount(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    // Only spaces and tabs are trimmed at both ends, so " 1,25 " becomes "1,25".
    std::string number = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // A comma the user typed as the decimal mark reads as the point.
    if (const auto comma = number.find(',');
        comma != std::string::npos && number.find('.') == std::string::npos) {
        number[comma] = '.';
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text must be read: "1.5x" is refused, as are "inf", "nan" and negatives.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
        value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<ModelPrice> ParseModelPrice(const std::string& input, const std::string& output) {
    const auto in = ParseAmount(input);
    const auto out = ParseAmount(output);
    if (!in || !out) {
        return std::nullopt;
    }
    return ModelPrice{*in, *out};
}

std::string CurrencyCode(const std::string& text) {
    // "usd" gives "USD"; "US1" or "EURO" give empty.
    if (text.size() != 3) {
        return {};
    }
    std::string code;
    for (const char c : text) {
        if (c >= 'a' && c <= 'z') {
            code += static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            code += c;
        } else {
            return {};
        }
    }
    return code;
}

}  // namespace lumbra::config
