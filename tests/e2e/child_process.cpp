/*
 * Runs a program as a forked child with its standard descriptors on pipes and collects its output
 * by polling. start builds argv and the environment, wires the pipes to descriptors 0–2 in the
 * child, and keeps only the parent ends marked Pipe. pump is the only reader. waitForOutput,
 * stillRunningAfter and waitExit loop on it under a deadline, and the latter two reap the child
 * with WNOHANG. exited_ records a reap, so the destructor kills and reaps only a child not yet
 * reaped.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace e2e {

namespace {

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeInput();
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    closeFd(outFd_);
    closeFd(errFd_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
{
    // O_CLOEXEC keeps the pipe ends out of the executed program. The copies made by dup2 onto 0–2
    // do not inherit the flag.
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return false;
    // Everything is built before fork, so the child only calls dup2, close, signal, execve and
    // _exit. Extra entries follow the inherited ones.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        for (int fd = 0; fd < 3; ++fd) {
            // ReaderGone needs nothing here. The parent closes its reading end below, so the
            // child's writes hit a pipe without a reader.
            if (stdio_[fd] == Stdio::Closed)
                ::close(fd);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    in_ = inPipe[1];
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    int* parentEnd[3] = {&in_, &outFd_, &errFd_};
    for (int fd = 0; fd < 3; ++fd) {
        if (stdio_[fd] != Stdio::Pipe)
            closeFd(*parentEnd[fd]);
    }
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool ChildProcess::writeInput(const std::string& text)
{
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        // A closed in_ skips the loop, so any non-empty text then returns false.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return done == text.size();
}

void ChildProcess::closeInput()
{
    closeFd(in_);
}

bool ChildProcess::pump(int timeoutMs)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    // A timeout or poll error counts as "pipes still open".
    if (::poll(fds, 2, timeoutMs) <= 0)
        return true;
    int* fdOf[2] = {&outFd_, &errFd_};
    std::string* sink[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP also sets revents. read then returns 0, and the descriptor is closed so later
        // polls skip it.
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0)
            sink[i]->append(buf, size_t(n));
        else
            closeFd(*fdOf[i]);
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    while (out_.find(text) == std::string::npos) {
        const int64_t left = end - nowMs();
        // pump returns false once both pipes have ended, so no more output can arrive.
        if (left <= 0 || !pump(int(left)))
            return out_.find(text) != std::string::npos;
    }
    return true;
}

bool ChildProcess::stillRunningAfter(int timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    for (int64_t left = timeoutMs; left > 0; left = end - nowMs()) {
        pump(int(left));
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            return false;
        }
    }
    return true;
}

bool ChildProcess::waitExit(int timeoutMs, int& exitCode)
{
    const int64_t end = nowMs() + timeoutMs;
    while (!exited_) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        const int64_t left = end - nowMs();
        if (left <= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
            exitCode = -1;
            return false;
        }
        // Slices of at most 50 ms keep the waitpid checks frequent. Once both pipes are gone, pump
        // returns at once, and the sleep avoids a busy loop.
        if (!pump(int(left < 50 ? left : 50)))
            ::usleep(1000);
    }
    // The pipes end with the child; the bound only guards against a straggler.
    const int64_t drainEnd = nowMs() + kDrainWaitMs;
    while (nowMs() < drainEnd && pump(100)) {
    }
    // A child ended by a signal, such as the SIGKILL above, reports -1.
    exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return true;
}

} // namespace e2e
