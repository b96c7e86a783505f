/*
 * Plays the modem on a pseudo-terminal pair. The constructor opens the pair and starts a thread,
 * in which Run polls the master side and appends what arrives to a lasting record for Received and
 * to a queue that HandlePending consumes. HandlePending switches between command mode and
 * message-text mode, and Answer writes the replies back to the master. The parser state is used by
 * that thread alone, so the mutex guards just the record that the test reads.
 */
#include "support/pty_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace zc::testing {

namespace {

constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

PtyModem::PtyModem(Options options) : options_(std::move(options)) {
  char name[128];
  // Raw mode turns off echo and line-end translation. With echo, the modem's own answers would
  // come back to the master and be parsed as commands.
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
  thread_ = std::thread([this] { Run(); });
}

PtyModem::~PtyModem() {
  stop_ = true;
  thread_.join();
  ::close(slave_);
  ::close(master_);
}

std::string PtyModem::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void PtyModem::Run() {
  char chunk[512];
  while (!stop_) {
    // The 20 ms limit makes an idle thread look at stop_ again, so the destructor's join is not
    // held up by a quiet line.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(chunk, static_cast<size_t>(n));
    }
    pending_.append(chunk, static_cast<size_t>(n));
    HandlePending();
  }
}

void PtyModem::Answer(const std::string& bytes) {
  if (options_.behaviour == Behaviour::kSilent) return;
  std::this_thread::sleep_for(options_.answer_delay);
  (void)!::write(master_, bytes.data(), bytes.size());
}

void PtyModem::HandlePending() {
  for (;;) {
    if (text_mode_) {
      const size_t end = pending_.find_first_of(std::string{kCtrlZ, kEscape});
      if (end == std::string::npos) return;
      const bool cancelled = pending_[end] == kEscape;
      // The message text is dropped here and stays visible to the test only through Received.
      pending_.erase(0, end + 1);
      text_mode_ = false;
      if (cancelled) {
        Answer("\r\nOK\r\n");
      } else if (options_.behaviour == Behaviour::kCmsError || options_.refused_numbers.count(number_)) {
        Answer("\r\n+CMS ERROR: 500\r\n");
      } else {
        Answer("\r\n+CMGS: " + std::to_string(++messages_) + "\r\n\r\nOK\r\n");
      }
      continue;
    }
    const size_t end = pending_.find('\r');
    if (end == std::string::npos) return;
    std::string command = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    // Strips a line feed or escape left before the command. If nothing else is there, npos makes
    // erase clear the string, and an empty command gets no answer.
    command.erase(0, command.find_first_not_of(std::string{'\n', kEscape}));
    if (command == "AT+CMGF=1") {
      Answer("\r\nOK\r\n");
    } else if (StartsWith(command, "AT+CMGS=\"")) {
      if (options_.behaviour == Behaviour::kNoPrompt) continue;
      // The prefix takes 9 characters and the closing quote 1: AT+CMGS="+123" has 14, so 14 - 10 =
      // 4 are taken from offset 9, giving +123.
      number_ = command.substr(9, command.size() - 10);
      text_mode_ = true;
      Answer("\r\n> ");
    } else if (command == "AT+GMM") {
      Answer("\r\n" + options_.model + "\r\n\r\nOK\r\n");
    } else if (command == "AT+CGSN") {
      Answer("\r\n" + options_.imei + "\r\n\r\nOK\r\n");
    } else if (!command.empty()) {
      Answer("\r\nERROR\r\n");
    }
  }
}

}  // namespace zc::testing
