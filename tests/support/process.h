// A program of the build run as a real process: its own folder and
// environment, stdout and stderr gathered, signals sent, its end awaited.
// Started with fork and exec rather than QProcess, whose start-up
// ThreadSanitizer cannot follow.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

extern "C" char** environ;

namespace testsupport {

class Process {
 public:
  // env: variables set (a value of "\x01" removes the variable).
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq != nullptr) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    vars["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [k, v] : env) {
      if (v == "\x01")
        vars.erase(k);
      else
        vars[k] = v;
    }
    std::vector<std::string> env_text, argv_text{program};
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    // Only async-signal-safe calls between fork and exec: this process has threads.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  void Signal(int sig) { ::kill(pid_, sig); }

  // Whatever the process wrote to stdout and stderr so far.
  const std::string& Stdout() {
    Drain();
    return out_text_;
  }
  const std::string& Stderr() {
    Drain();
    return err_text_;
  }

  // Waits for done() (checked every 20 ms) up to timeout_ms.
  static bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    return testsupport::WaitUntil(done, timeout_ms, "the program", [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  }
  bool StderrHas(const std::string& text, int timeout_ms) {
    return WaitFor([&] { return Stderr().find(text) != std::string::npos; }, timeout_ms);
  }

  // Still running?
  bool Running() {
    if (exited_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = st;
      return false;
    }
    return true;
  }
  // The exit code once it ended within timeout_ms; -1 when it did not end,
  // 128 + n when a signal n ended it.
  int Wait(int timeout_ms) {
    // Reading on while waiting: a child blocked on a full pipe never ends.
    if (!WaitFor(
            [&] {
              Drain();
              return !Running();
            },
            timeout_ms))
      return -1;
    Drain();
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 128 + WTERMSIG(status_);
  }
  // Ended by a signal (a crash, or one sent to it)?
  bool Signalled() const { return exited_ && WIFSIGNALED(status_); }

 private:
  void Drain() {
    char buf[4096];
    ssize_t n;
    while (out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0)
      out_text_.append(buf, static_cast<size_t>(n));
    while (err_ >= 0 && (n = ::read(err_, buf, sizeof buf)) > 0)
      err_text_.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace testsupport
