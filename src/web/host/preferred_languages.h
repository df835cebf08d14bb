#pragma once
// The languages a page is asked for (Accept-Language, navigator.languages,
// the default locale of Intl). WebKit takes them from the C library's
// character-type locale, which says nothing of the language the user chose
// in the product; the programs carry that language in LANGUAGE instead, and
// GLib's list of language names reads it first. Header only: both engines
// are libraries of their own.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumbra::web {

// GLib's language names ("ar_EG.UTF-8", "ar_EG", "ar", "C") as the web
// writes them ("ar-EG", "ar"): codesets and modifiers dropped, the plain C
// locale left out, each once.
inline std::vector<std::string> WebLanguages(const char* const* names) {
    std::vector<std::string> languages;
    for (; names != nullptr && *names != nullptr; ++names) {
        std::string name(*names);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") {
            continue;
        }
        std::replace(name.begin(), name.end(), '_', '-');
        if (std::find(languages.begin(), languages.end(), name) == languages.end()) {
            languages.push_back(name);
        }
    }
    return languages;
}

inline void ApplyPreferredLanguages(WebKitWebContext* context) {
    const std::vector<std::string> languages = WebLanguages(g_get_language_names());
    if (languages.empty()) {
        return;  // WebKit's own choice stands
    }
    std::vector<const char*> list;
    list.reserve(languages.size() + 1);
    for (const std::string& language : languages) {
        list.push_back(language.c_str());
    }
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace lumbra::web
