#pragma once
// Sends what the user wrote in the feedback form to the product site's
// feedback desk: one POST of a JSON object {"text", "contact", "product",
// "version", "language"} to "<product site>/feedback", answered 201 when the
// site has stored it. Blocks for at most the given time.

#include <chrono>
#include <string>

namespace lumbra::dialogs {

struct FeedbackMessage {
    std::string text;
    std::string contact;
    std::string product;
    std::string version;
    std::string language;
};

struct FeedbackSendResult {
    bool sent = false;
    // Without `sent`: why, as the transfer or the site said it.
    std::string reason;
};

inline constexpr std::chrono::milliseconds kFeedbackSendLimit{15000};

FeedbackSendResult SendFeedback(const std::string& url, const FeedbackMessage& message,
                                std::chrono::milliseconds limit = kFeedbackSendLimit);

}  // namespace lumbra::dialogs
