/*
 * Starts and stops the programs the end-to-end tests need, drives a terminal through tmux shell
 * commands, and supplies the ports, files and folders around them. A child's state is its pid:
 * Start sets it and WaitForExit resets it to -1 once the child is reaped, after which Stop and
 * Signal do nothing. The tmux methods build on the command prefix and folder that Start stores, so
 * Start has to come first. Waiting is done by polling against a monotonic deadline with short
 * sleeps between looks.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "udp_client.h"

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath) {
  std::vector<char*> arguments;
  // The pointers borrow the strings in `argv`, which outlive the fork and exec. The cast is there
  // because execv takes non-const pointers, and the null added below ends the list.
  for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
  arguments.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    execv(arguments[0], arguments.data());
    // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
    // from the parent. The parent's Start has still returned true, so a program that cannot be run
    // shows up as exit status 127.
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::WaitForExit(int timeoutMs, int& status) {
  if (pid_ <= 0) return false;
  long long deadline = tessarin::MonotonicMs() + timeoutMs;
  for (;;) {
    int raw = 0;
    // WNOHANG returns at once while the child still runs, so the loop gets to check its deadline.
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Once reaped, the number may be given to another process, so it must not be signalled
      // again.
      pid_ = -1;
      // A child ended by SIGKILL, signal 9, gives 137.
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    // Checked after waitpid, so even a timeout of 0 takes one look.
    if (tessarin::MonotonicMs() >= deadline) return false;
    usleep(10 * 1000);
  }
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  if (WaitForExit(2000, status)) return;
  kill(pid_, SIGKILL);
  // Reaps the killed child, so it does not stay behind as a zombie.
  WaitForExit(2000, status);
}

// The pid check matters: kill with -1 would signal every process the user may signal.
bool ChildProcess::Signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

bool TmuxTerminal::Available() { return system("command -v tmux >/dev/null 2>&1") == 0; }

bool TmuxTerminal::Start(const std::string& folder, int columns, int rows, const std::string& command) {
  folder_ = folder;
  // -u: block characters whatever the test's own locale says.
  tmux_ = "tmux -u -S " + folder + "/tmux.sock";
  std::string start = tmux_ + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                      " -s test '" + command + "'";
  // With -d the session runs detached and tmux returns at once, so success means the session was
  // created, not that `command` has done anything yet.
  running_ = system(start.c_str()) == 0;
  return running_;
}

// Passes tmux's output through one file that each call overwrites. A failed command gives an empty
// string, the same as an empty answer.
std::string TmuxTerminal::Run(const std::string& arguments) {
  std::string output = folder_ + "/tmux-output.txt";
  std::string command = tmux_ + " " + arguments + " > " + output + " 2>/dev/null";
  if (system(command.c_str()) != 0) return std::string();
  return ReadWholeFile(output);
}

std::string TmuxTerminal::Capture(bool attributes) {
  return Run(std::string("capture-pane -p ") + (attributes ? "-e " : "") + "-t test");
}

bool TmuxTerminal::WaitForScreen(const std::string& needle, int timeoutMs, std::string* screen) {
  long long deadline = tessarin::MonotonicMs() + timeoutMs;
  std::string shown;
  bool found = false;
  while (!found && tessarin::MonotonicMs() < deadline) {
    shown = Capture();
    found = shown.find(needle) != std::string::npos;
    if (!found) usleep(50 * 1000);
  }
  // Filled in on a timeout too, so a failing test can print what was on the screen.
  if (screen != nullptr) *screen = shown;
  return found;
}

bool TmuxTerminal::SendKeys(const std::string& keys, bool literal) {
  // Literal text goes in single quotes and so must not contain one; key names stay unquoted, so
  // the shell splits "Left q" into two keys.
  std::string command = tmux_ + " send-keys -t test " + (literal ? "-l '" + keys + "'" : keys);
  return system(command.c_str()) == 0;
}

std::string TmuxTerminal::Display(const std::string& format) {
  std::string shown = Run("display-message -p -t test '" + format + "'");
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

void TmuxTerminal::Stop() {
  if (!running_) return;
  // Cleared before the kill, so a later Stop, such as the destructor's, does nothing.
  running_ = false;
  std::string stop = tmux_ + " kill-server 2>/dev/null";
  if (system(stop.c_str()) != 0) return;
}

int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. Any failure leaves
  // the result at 0.
  address.sin_port = 0;
  int port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A file that cannot be opened reads as empty, which lets WaitForText poll for one that does not
// exist yet.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// Reads the whole file again on each round, so a needle written in two pieces is still found.
bool WaitForText(const std::string& path, const std::string& needle, int timeoutMs) {
  long long deadline = tessarin::MonotonicMs() + timeoutMs;
  while (tessarin::MonotonicMs() < deadline) {
    if (ReadWholeFile(path).find(needle) != std::string::npos) return true;
    usleep(20 * 1000);
  }
  return false;
}

std::string MakeTempFolder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/tessarin-tools-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "/tmp";
}
