#include "config/json_text.h"

#include <json/reader.h>

#include <exception>
#include <memory>
#include <string>

namespace lumbra::config {

namespace {

// The styled writer takes a document that ends in a blank for indentation it
// wrote itself, and puts the next token right after it. After a kept comment
// that ends in a blank, that token (a closing "]", say) would land inside the
// comment and the written file would no longer parse. Comments stay, without
// their trailing blanks.
void TrimComments(Json::Value& value) {
    for (const Json::CommentPlacement placement :
         {Json::commentBefore, Json::commentAfterOnSameLine, Json::commentAfter}) {
        if (value.hasComment(placement)) {
            std::string comment = value.getComment(placement);
            // A comment starts with "/", so something is always left.
            comment.erase(comment.find_last_not_of(" \t\r\n\f\v") + 1);
            value.setComment(comment, placement);
        }
    }
    if (value.isArray() || value.isObject()) {
        for (Json::Value& member : value) {
            TrimComments(member);
        }
    }
}

}  // namespace

std::optional<Json::Value> ParseJsonText(std::string_view text) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Without a "/" there is no comment to look at.
    if (text.find('/') != std::string_view::npos) {
        TrimComments(value);
    }
    return value;
}

}  // namespace lumbra::config
