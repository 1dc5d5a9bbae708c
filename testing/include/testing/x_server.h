// An X server of its own for one test (Xvfb, 1024 x 768 at 24 bits, no TCP), and real X
// input into it through xdotool.
//
//   vemi::testing::XServer server;
//   if (!server.Running()) GTEST_SKIP() << "no X server could be started";
//   setenv("DISPLAY", server.Display().c_str(), 1);
#pragma once

#include <sys/types.h>

#include <string>

namespace vemi::testing {

class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }
    // Runs xdotool with these arguments (shell words) on this display; true when it succeeded.
    bool Xdotool(const std::string& arguments) const;

private:
    void Stop();
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vemi::testing
