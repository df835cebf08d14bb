/*
 * Converts texts to and from the backslash escapes of desktop-entry values, and quotes a program
 * path as one Exec argument. A text that is escaped and then unescaped comes back unchanged,
 * because every backslash is doubled on the way out.
 */
#include "app/desktop_entry_text.h"

namespace lumbra::app {

std::string EscapeDesktopValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                // Only a blank at index 0 becomes "\s"; later blanks stay, so " a b" gives "\sa
                // b".
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeDesktopValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character has nothing after it to escape, so it is kept: "a\"
        // stays "a\".
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (const char next = text[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                out.push_back(next);
        }
    }
    return out;
}

std::string QuoteExecArgument(std::string_view program) {
    std::string quoted = "\"";
    for (const char c : program) {
        // For example, the path a$b%c becomes "a\$b%%c", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
        } else if (c == '%') {
            quoted.push_back('%');
        }
        quoted.push_back(c);
    }
    quoted += "\"";
    return quoted;
}

}  // namespace lumbra::app
