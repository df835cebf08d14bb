/*
 * Writes an owner-only page that forwards to an address, and hands that page's file to the
 * browser, so the address never appears on a command line. HandoffFolder picks the folder,
 * WriteHandoffPage creates the file through a descriptor of that folder, and
 * OpenInBrowserThroughPage chains the two. The two escapers keep the address inside its HTML
 * attribute and its script string.
 */
#include "chat/browser_handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/web_page.h"
#include "dialogs/log_export.h"
#include "platform/environment.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"

namespace lumbra::chat {
namespace {

constexpr char kDataFolderPages[] = "pages";

// Escapes the characters that can end a single- or double-quoted attribute or start markup. For
// example, "a&b" becomes "a&amp;b".
std::string HtmlAttribute(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A script string literal that cannot end the string or the script element.
std::string ScriptString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A write that returns zero or fails returns false, and
        // the caller removes the partial file.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<std::string> HandoffFolder(const app::AppContext& context) {
    // Only the variable itself names the runtime folder: the temporary
    // folder, the usual stand-in, is shared by every user.
    const auto runtime = platform::GetEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative or empty value is ignored. If the subfolder cannot be made there, the data folder
    // is tried next.
    if (runtime && runtime->starts_with('/')) {
        if (auto folder = platform::OwnerOnlyFolder(*runtime, app::kDataFolderName)) {
            return folder;
        }
    }
    // With neither a usable runtime folder nor a data folder, there is no page at all rather than
    // a shared location.
    if (context.data_folder.empty()) {
        return std::nullopt;
    }
    return platform::OwnerOnlyFolder(context.data_folder, kDataFolderPages);
}

std::string ForwardingPage(const std::string& address) {
    const std::string attribute = HtmlAttribute(address);
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           attribute + "\">\n<script>window.location.replace(" + ScriptString(address) +
           ");</script>\n</head>\n<body>\n<p><a href=\"" + attribute + "\">" + attribute +
           "</a></p>\n</body>\n</html>\n";
}

std::optional<std::string> WriteHandoffPage(const std::string& folder, const std::string& address) {
    // O_NOFOLLOW refuses a folder whose last path component is a symbolic link. Every later step
    // works relative to this descriptor, so it keeps to the folder opened here.
    const platform::UniqueFd folder_fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_fd) {
        return std::nullopt;
    }
    // An earlier page that does not exist is fine. Any other failure to remove it stops here,
    // since O_EXCL would refuse the name anyway.
    if (::unlinkat(folder_fd.get(), kHandoffPageName, 0) != 0 && errno != ENOENT) {
        return std::nullopt;
    }
    const platform::UniqueFd page(::openat(folder_fd.get(), kHandoffPageName,
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           0600));
    // fchmod sets exactly 0600 whatever the umask did to openat's mode. On any failure, the
    // half-written file is removed.
    if (!page || ::fchmod(page.get(), 0600) != 0 ||
        !WriteAll(page.get(), ForwardingPage(address))) {
        ::unlinkat(folder_fd.get(), kHandoffPageName, 0);
        return std::nullopt;
    }
    // The returned path is built from the folder string, not from the descriptor.
    return folder + "/" + kHandoffPageName;
}

bool OpenInBrowserThroughPage(ui::WindowHandle owner, const app::AppContext& context,
                              const std::string& address) {
    const auto folder = HandoffFolder(context);
    const auto page = folder ? WriteHandoffPage(*folder, address) : std::nullopt;
    // Returns false both when no page could be written and when nothing opened it.
    return page && app::OpenWebPage(owner, dialogs::FileAddress(*page));
}

}  // namespace lumbra::chat
