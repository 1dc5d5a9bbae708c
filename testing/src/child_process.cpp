#include "testing/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>

namespace vemi::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments)
{
    int in[2], out[2];
    if (arguments.empty() || pipe(in) != 0) throw std::runtime_error("no program or no pipe");
    if (pipe(out) != 0) throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] { Read(); });
}

ChildProcess::~ChildProcess()
{
    CloseInput();
    if (!exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    reader_.join();
    close(output_);
}

void ChildProcess::Tell(const std::string& line)
{
    const std::string text = line + "\n";
    if (input_ >= 0 && write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the child's input is closed");
}

void ChildProcess::CloseInput()
{
    if (input_ >= 0) close(input_);
    input_ = -1;
}

bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match, int seconds, std::size_t from)
{
    std::unique_lock lock(lock_);
    const auto found = [&] {
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (match(lines_[i])) return true;
        return false;
    };
    // A child that has ended sends no more lines.
    changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return found() || ended_; });
    return found();
}

std::string ChildProcess::Output()
{
    std::string all;
    for (const std::string& line : Lines())
        all += line + "\n";
    return all;
}

std::vector<std::string> ChildProcess::Lines()
{
    std::lock_guard lock(lock_);
    return lines_;
}

std::vector<std::string> ChildProcess::MappedFiles() const
{
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (const size_t path = line.find('/'); path != std::string::npos) files.insert(line.substr(path));
    return {files.begin(), files.end()};
}

int ChildProcess::Exit()
{
    if (exited_) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::Stop()
{
    if (!exited_) kill(pid_, SIGTERM);
    return Exit();
}

void ChildProcess::Read()
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) break;
        partial.append(buffer, static_cast<std::size_t>(n));
        for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            std::lock_guard lock(lock_);
            lines_.push_back(partial.substr(0, end));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(lock_);
    ended_ = true;
    changed_.notify_all();
}

}  // namespace vemi::testing
