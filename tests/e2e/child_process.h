// A program run as a child with its standard input, output and error on pipes,
// for driving the tool as an operator would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
public:
    // Longest a test waits for the child to finish once its input is closed.
    static constexpr int kExitWaitMs = 60000;
    // Longest wait for the last output once the child has ended.
    static constexpr int kDrainWaitMs = 2000;

    // What a standard descriptor of the child is: a pipe to this object, closed
    // when the program starts, or a pipe whose reading end is already gone.
    enum class Stdio { Pipe, Closed, ReaderGone };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // How descriptor fd (0, 1 or 2) of the next child is set up; Pipe by default.
    void setStdio(int fd, Stdio how) { stdio_[fd] = how; }
    // Starts program with args and extra "NAME=value" environment entries; the
    // child starts with SIGPIPE at its default action, as from a shell.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
    bool writeInput(const std::string& text);
    void closeInput();

    // Collects output until text appears on standard output or timeoutMs passes.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // True once the child has ended within timeoutMs (killed otherwise); the
    // output is then complete.
    bool waitExit(int timeoutMs, int& exitCode);
    // Whether the child is still running after waiting timeoutMs.
    bool stillRunningAfter(int timeoutMs);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what is there, waiting at most timeoutMs; false when both pipes ended.
    bool pump(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    Stdio stdio_[3] = {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe};
    bool exited_ = false;
    int status_ = 0;
};

} // namespace e2e
