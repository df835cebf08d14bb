#pragma once
// One selection of the page, as the bridge hands it to the select-model
// worker: five texts in the page's order. The worker owns it.

#include <string>

namespace lumbra::config {

struct SelectModelRequest {
    std::string provider_index;  // decimal
    std::string model_index;     // decimal; -1 for a custom model
    std::string custom_model_id;
    std::string endpoint_id;
    std::string api_key;
    // A custom model's price per million tokens as the user typed it; both
    // empty when none was given.
    std::string input_price{};
    std::string output_price{};
};

}  // namespace lumbra::config
