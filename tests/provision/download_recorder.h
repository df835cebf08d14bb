#pragma once
// A receiver of both download callback interfaces that records what it was
// told, and can ask for a stop at a chosen progress report.

#include <cstdint>
#include <string>
#include <vector>

#include "provision/download_callback.h"

namespace lumbra::test {

struct ProgressReport {
    int failed;
    int reserved;
    std::uint32_t done;
    std::uint32_t total;
};

class DownloadRecorder : public provision::IR2DownloadCallBack,
                         public provision::IDownLoadCallBack {
  public:
    // Which progress report (1 = the first) answers 1; 0 never does.
    explicit DownloadRecorder(int stop_at_report = 0) : stop_at_report_(stop_at_report) {}

    int OnStatus(int status, provision::DownloadUser user) override {
        users.push_back(user);
        events.push_back("status " + std::to_string(status));
        return 0;
    }
    int OnStart(const std::string& name, std::uint32_t total,
                provision::DownloadUser user) override {
        users.push_back(user);
        events.push_back("start " + name + " " + std::to_string(total));
        return 0;
    }
    int OnProgress(int failed, int reserved, std::uint32_t done, std::uint32_t total,
                   provision::DownloadUser user) override {
        users.push_back(user);
        progress.push_back({failed, reserved, done, total});
        return static_cast<int>(progress.size()) == stop_at_report_ ? 1 : 0;
    }
    int OnFinish(provision::DownloadUser user) override {
        users.push_back(user);
        events.push_back("finish");
        return 0;
    }

    std::vector<std::string> events;  // everything but the progress reports
    std::vector<ProgressReport> progress;
    std::vector<provision::DownloadUser> users;

  private:
    int stop_at_report_;
};

}  // namespace lumbra::test
