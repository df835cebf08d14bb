// Builds one skin pack: a zip archive, enciphered with the skin password of
// the deployment settings, holding the layouts of the given folders with
// their texts filled in for one language.
//
//   skinpack --settings deployment.ini --strings strings/de.txt [--rtl]
//            --out skin_de.skin folder [folder ...]
//
// Layouts name texts as %[Key]; each is replaced by the XML-escaped value of
// the [Skin] section of the strings file. A missing key fails the build.
// Later folders override files of the same name in earlier ones. --rtl lays
// the windows out right to left.

#include <zip.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/deployment_settings.h"
#include "text_source.h"
#include "ui/skin_resources.h"
#include "ui/text_markup.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Layout texts are XML attribute values; a line break must survive as one.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (const char c : lumbra::ui::EscapeForPango(text)) {
        if (c == '\n') {
            out += "&#10;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool FillTexts(const std::string& name, std::string& layout,
               const std::map<std::string, std::string>& texts) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto start = layout.find("%[", pos);
        if (start == std::string::npos) {
            out.append(layout, pos);
            break;
        }
        const auto end = layout.find(']', start);
        if (end == std::string::npos) {
            std::fprintf(stderr, "skinpack: %s: unterminated %%[ at %zu\n", name.c_str(), start);
            return false;
        }
        const std::string key = layout.substr(start + 2, end - start - 2);
        const auto it = texts.find(key);
        if (it == texts.end()) {
            std::fprintf(stderr, "skinpack: %s: no text for %s\n", name.c_str(), key.c_str());
            return false;
        }
        out.append(layout, pos, start - pos);
        out += EscapeXml(it->second);
        pos = end + 1;
    }
    layout = std::move(out);
    return true;
}

void MakeRightToLeft(std::string& layout) {
    const auto at = layout.find("<Window");
    if (at != std::string::npos && layout.find("direction=", at) == std::string::npos) {
        layout.insert(at + 7, " direction=\"rtl\"");
    }
}

// An archive being written: kept until zip_close has written it, discarded
// (nothing written) otherwise.
struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipWriter = std::unique_ptr<zip_t, ZipDiscard>;

// Adds one deflated entry enciphered with the traditional PKWARE method, the
// one every zip reader of the programs and Info-ZIP's unzip understand. The
// data must stay alive until the archive is closed.
bool AddEntry(zip_t* zip, const std::string& name, const std::string& data,
              const std::string& password) {
    if (data.size() > lumbra::ui::kMaxSkinEntrySize) {
        std::fprintf(stderr, "skinpack: %s is larger than a skin pack entry may be\n",
                     name.c_str());
        return false;
    }
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (source == nullptr) {
        return false;
    }
    const zip_int64_t index =
        zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);  // not taken over by the archive
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    return zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, 9) == 0 &&
           zip_file_set_encryption(zip, at, ZIP_EM_TRAD_PKWARE, password.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string settings_path;
    std::string strings_path;
    std::string out_path;
    bool rtl = false;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings" && i + 1 < argc) {
            settings_path = argv[++i];
        } else if (arg == "--strings" && i + 1 < argc) {
            strings_path = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "--rtl") {
            rtl = true;
        } else {
            folders.push_back(arg);
        }
    }
    if (settings_path.empty() || strings_path.empty() || out_path.empty() || folders.empty()) {
        std::fprintf(stderr,
                     "usage: skinpack --settings F --strings F [--rtl] --out F folder...\n");
        return 2;
    }
    const std::string password =
        lumbra::app::LoadDeploymentSettings(settings_path).skin_password.reveal();
    if (password.empty()) {
        std::fprintf(stderr, "skinpack: no skin password in %s\n", settings_path.c_str());
        return 1;
    }
    lumbra::tools::TextSections sections;
    if (!lumbra::tools::ReadTextSource(strings_path, sections)) {
        return 1;
    }
    std::map<std::string, std::string> texts(sections["Skin"].begin(), sections["Skin"].end());

    std::map<std::string, fs::path> files;  // entry name -> source, later folders win
    for (const std::string& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files[entry.path().filename().string()] = entry.path();
            }
        }
    }

    const std::string temp = out_path + ".tmp";
    int error = 0;
    ZipWriter zip(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) {
        std::fprintf(stderr, "skinpack: cannot create %s\n", temp.c_str());
        return 1;
    }
    std::deque<std::string> contents;  // read by zip_close, so kept until then
    bool ok = true;
    for (const auto& [name, path] : files) {
        std::string& data = contents.emplace_back(ReadAll(path));
        if (path.extension() == ".xml") {
            ok = ok && FillTexts(name, data, texts);
            if (rtl) {
                MakeRightToLeft(data);
            }
        }
        ok = ok && AddEntry(zip.get(), name, data, password);
    }
    if (ok && zip_close(zip.get()) == 0) {
        zip.release();  // closed and freed by zip_close
    } else {
        if (ok) {
            std::fprintf(stderr, "skinpack: cannot write %s: %s\n", temp.c_str(),
                         zip_strerror(zip.get()));
        }
        zip.reset();
        fs::remove(temp);
        return 1;
    }
    fs::rename(temp, out_path);
    return 0;
}
