// The test service in a child process with its own data folder, and a small client of its
// control API and transfer endpoints.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifndef DISKSERVICE_SCRIPT
#error "DISKSERVICE_SCRIPT names the test service"
#endif

namespace Stowa::testing {

// Owns the child process and its temporary folder for as long as the object lives. The constructor
// does not report a service that failed to start: the ports then stay 0, so a test should check
// Port() first.
class DiskService {
public:
    DiskService()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char folder[] = "/tmp/server-e2e-XXXXXX";
        dir_ = mkdtemp(folder);
        const std::string ready = dir_ + "/ready.json";
        pid_ = fork();
        if (pid_ == 0) {
            const std::string data = dir_ + "/data";
            execl("/usr/bin/python3", "python3", DISKSERVICE_SCRIPT, "--port", "0", "--data", data.c_str(),
                  "--ready-file", ready.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit leaves the test's exit handlers and buffered
            // output, copied by fork, alone.
            _exit(127);
        }
        // Waits at most 400 times 50 ms, 20 seconds. A file that is missing or lacks the field
        // reads as 0 and is tried again.
        for (int i = 0; i < 400 && control_ == 0; ++i) {
            std::ifstream in(ready);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            // The opening quote is part of the search, so this does not match inside
            // "control_port".
            port_ = Field(s, "\"port\":");
            control_ = Field(s, "\"control_port\":");
            if (control_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~DiskService()
    {
        // With -1, kill would signal every process it may reach. The wait reaps the child and
        // makes sure it has ended before its folder is removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    DiskService(const DiskService&) = delete;
    DiskService& operator=(const DiskService&) = delete;

    int Port() const { return port_; }
    std::u16string Url() const
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port_);
        return std::u16string(url.begin(), url.end());
    }

    // One request to the control API; the answer's status line and body, or "" when the
    // service could not be reached.
    std::string Control(const std::string& method, const std::string& path, const std::string& json = {}) const
    {
        return Exchange(control_, method, path, json, "application/json");
    }
    // One request to the protocol port (the transfer endpoints).
    std::string Transfer(const std::string& method, const std::string& path, const std::string& body) const
    {
        return Exchange(port_, method, path, body, "application/octet-stream");
    }

private:
    // No JSON parser, just the number after the name; atoi skips blanks, so "port": 4711 gives
    // 4711. A missing name gives 0.
    static int Field(const std::string& s, const char* name)
    {
        const size_t at = s.find(name);
        return at == std::string::npos ? 0 : std::atoi(s.c_str() + at + std::char_traits<char>::length(name));
    }

    // Opens a new connection for each request and returns the raw answer, headers included.
    static std::string Exchange(int port, const std::string& method, const std::string& path, const std::string& body,
                                const char* type)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return {};
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                        "Content-Type: " + type + "\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
            size_t sent = 0;
            while (sent < request.size()) {
                // May take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
                // connection into an error instead of a SIGPIPE that would end the test.
                const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            char buffer[4096];
            ssize_t n;
            // Reads until the service closes, which the request asks for with "Connection: close";
            // the answer's length is not parsed.
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        return answer;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    int control_ = 0;
};

}  // namespace Stowa::testing
