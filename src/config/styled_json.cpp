#include "config/styled_json.h"

#include <json/writer.h>

namespace lumbra::config {

std::string StyledJson(const Json::Value& value) {
    // StyledWriter is deprecated in favour of StreamWriterBuilder, whose
    // output differs (tabs, other line breaks); the stored files and the
    // page's lists are defined by the StyledWriter form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace lumbra::config
