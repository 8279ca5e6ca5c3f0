/*
 * Runs one child at a time through fork and execve and collects its end with waitpid. Start first
 * stops an earlier child, then keeps the new process id and the read ends of its pipes.
 * WaitForExit and Running both reap through Ended, which clears the id so that no later signal
 * goes to a reused number. The pipes stay open after the child ends, so its last lines can still
 * be read until Stop closes them.
 */
#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "monotonic.h"

extern char** environ;

namespace {

// `text` as one word for /bin/sh.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Our environment with `changes` ("NAME=value", or "NAME=" to unset) applied.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) all.push_back(*entry);
  for (const std::string& change : changes) {
    // The name keeps its '=', so that changing "PORT=" leaves "PORTS=1" alone.
    std::string name = change.substr(0, change.find('=') + 1);
    // Backwards, so that erasing an entry does not shift those still to be checked.
    for (size_t i = all.size(); i-- > 0;)
      if (all[i].compare(0, name.size(), name) == 0) all.erase(all.begin() + static_cast<long>(i));
    if (change.size() > name.size()) all.push_back(change);
  }
  return all;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged until execve.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(&t[0]);
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  long long deadline = NowMs() + timeoutMs;
  while (fd >= 0 && line.find('\n') == std::string::npos && NowMs() < deadline) {
    // Short waits let the loop check the deadline again; at end of file the unfinished line is
    // returned.
    pollfd waiting = {fd, POLLIN, 0};
    if (poll(&waiting, 1, 10) != 1) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

}  // namespace

bool childprocess::Start(const std::vector<std::string>& argv, const std::string& outputPath) {
  launch how;
  how.argv = argv;
  how.output = outputPath;
  return Start(how);
}

bool childprocess::Start(const launch& how) {
  Stop();
  if (how.argv.empty()) return false;
  // Everything is made before the fork: the child only makes system calls.
  std::vector<std::string> words = how.argv;
  if (!how.wrapper.empty()) {
    // With exec the wrapper takes the shell's place and process id, so signals reach it directly.
    // The wrapper is left unquoted so that the shell splits off its options.
    std::string command = "exec " + how.wrapper;
    for (const std::string& word : how.argv) command += " " + Quoted(word);
    words = {"/bin/sh", "-c", command};
  }
  std::vector<char*> arguments = Pointers(words);
  std::vector<std::string> environment = Environment(how.environment);
  std::vector<char*> variables = Pointers(environment);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of other programs; the copies dup2 makes in the
  // child lack the flag and survive execve.
  if (how.pipes && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  const pid_t parent = getpid();
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    // Ended with us, even when we are killed; and not started at all when
    // we ended before this line.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int input = open("/dev/null", O_RDONLY);
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (how.pipes) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
    } else if (!how.output.empty()) {
      int file = open(how.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(127);
      dup2(file, STDOUT_FILENO);
      dup2(file, STDERR_FILENO);
    }
    if (!how.folder.empty() && chdir(how.folder.c_str()) != 0) _exit(127);
    execve(arguments[0], arguments.data(), variables.data());
    // A failed execve is seen only later, as exit status 127: Start has already returned true.
    _exit(127);
  }
  if (how.pipes) {
    // While we held a write end, reading would never meet end of file.
    close(out[1]);
    close(err[1]);
  }
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  pid = child;
  status = -1;
  output = out[0];
  errors = err[0];
  return true;
}

void childprocess::Ended(int raw) {
  pid = -1;
  // Exit code 3 gives 3; an end by SIGKILL (9) gives 137.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

bool childprocess::WaitForExit(int timeoutMs, int& exitStatus) {
  if (pid <= 0) return false;
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int raw = 0;
    // Asked before the deadline is checked, so a timeout of 0 still notices a child that has
    // ended.
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      Ended(raw);
      exitStatus = status;
      return true;
    }
    if (NowMs() >= deadline) return false;
    usleep(10 * 1000);
  }
}

bool childprocess::Running() {
  if (pid <= 0) return false;
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) != pid) return true;
  Ended(raw);
  return false;
}

bool childprocess::Signal(int number) { return Running() && kill(pid, number) == 0; }

void childprocess::Stop(int graceMs) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int ended = 0;
    if (!WaitForExit(graceMs, ended)) {
      kill(pid, SIGKILL);
      int raw = 0;
      waitpid(pid, &raw, 0);
      Ended(raw);
    }
  }
  ClosePipes();
}

void childprocess::ClosePipes() {
  for (int* fd : {&output, &errors}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string childprocess::OutputLine(int timeoutMs) { return ReadLine(output, timeoutMs); }
std::string childprocess::ErrorLine(int timeoutMs) { return ReadLine(errors, timeoutMs); }
