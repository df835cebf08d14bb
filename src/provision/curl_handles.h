#pragma once
// Owners of libcurl's handles and of its process-wide initialisation, so that
// every transfer releases what it took on every path.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace lumbra::provision {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Text that libcurl allocated and that must go back to curl_free.
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// A list of request headers.
class CurlHeaderList {
  public:
    CurlHeaderList() = default;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    ~CurlHeaderList() { curl_slist_free_all(list_); }

    bool Append(const std::string& header) {
        curl_slist* longer = curl_slist_append(list_, header.c_str());
        if (longer == nullptr) {
            return false;
        }
        list_ = longer;
        return true;
    }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

// Holds libcurl's global initialisation while it lives. libcurl counts these
// calls, and counts them thread-safely since 7.84, so every user of the
// library may hold its own guard on any thread.
class CurlGlobal {
  public:
    CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    ~CurlGlobal() {
        if (ok_) {
            curl_global_cleanup();
        }
    }
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

}  // namespace lumbra::provision
