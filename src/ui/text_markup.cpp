#include "ui/text_markup.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace lumbra::ui {
namespace {

bool IsHexColour(std::string_view value) {
    if (value.size() != 7 || value[0] != '#') {
        return false;
    }
    for (const char c : value.substr(1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Pango refuses a span of size 0 (and the label then shows nothing at all),
// and a huge size would blow a dialog that fits its text up beyond the
// screen: sizes are kept to what a label can sensibly show.
constexpr int kSmallestPointSize = 6;
constexpr int kLargestPointSize = 72;

// The point size of "{s N}", clamped; nothing when N is not a number of at
// most three digits.
std::optional<int> PointSize(std::string_view value) {
    if (value.empty() || value.size() > 3) {
        return std::nullopt;
    }
    int size = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        size = size * 10 + (c - '0');
    }
    return std::clamp(size, kSmallestPointSize, kLargestPointSize);
}

}  // namespace

std::string EscapeForPango(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string MarkupToPango(std::string_view text) {
    std::string out;
    // Open tags, so that a text with unbalanced markup still gives valid
    // Pango markup: what is left open is closed at the end.
    std::vector<std::string> open;
    const auto close_last = [&](std::string_view tag) {
        if (!open.empty() && open.back() == tag) {
            out += "</" + open.back() + ">";
            open.pop_back();
            return true;
        }
        return false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{' || c == '<') {
            const char end = c == '{' ? '}' : '>';
            const auto close = text.find(end, i + 1);
            if (close != std::string_view::npos) {
                const std::string_view tag = text.substr(i + 1, close - i - 1);
                bool known = true;
                if (tag == "b" || tag == "i" || tag == "u") {
                    out += "<" + std::string(tag) + ">";
                    open.emplace_back(tag);
                } else if (tag == "/b" || tag == "/i" || tag == "/u") {
                    known = close_last(tag.substr(1));
                } else if ((c == '{' && tag == "n") ||
                           (c == '<' && (tag == "br" || tag == "br/"))) {
                    out += "\n";
                } else if (c == '{' && tag.starts_with("c ") && IsHexColour(tag.substr(2))) {
                    out += "<span foreground=\"" + std::string(tag.substr(2)) + "\">";
                    open.emplace_back("span");
                } else if (c == '{' && tag.starts_with("s ") && PointSize(tag.substr(2))) {
                    out += "<span size=\"" + std::to_string(*PointSize(tag.substr(2))) + "pt\">";
                    open.emplace_back("span");
                } else if (c == '{' && (tag == "/c" || tag == "/s")) {
                    known = close_last("span");
                } else {
                    known = false;
                }
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += EscapeForPango(text.substr(i, 1));
        ++i;
    }
    while (!open.empty()) {
        out += "</" + open.back() + ">";
        open.pop_back();
    }
    return out;
}

}  // namespace lumbra::ui
