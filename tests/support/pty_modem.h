// A GSM modem on a pseudo-terminal: the device path a test hands to the server as a modem port,
// and a thread on the other side that records every byte it receives and answers the AT commands
// of text-mode SMS (AT+CMGF, AT+CMGS with its "> " prompt and the text ended by Ctrl-Z) and of
// the hardware probe (AT+GMM, AT+CGSN) the way a modem does, or not at all.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace zc::testing {

class PtyModem {
 public:
  enum class Behaviour {
    kSends,      // "+CMGS: n" for each message
    kCmsError,   // "+CMS ERROR: 500" for each message
    kNoPrompt,   // no "> " after AT+CMGS
    kSilent,     // answers nothing at all
  };
  struct Options {
    Behaviour behaviour = Behaviour::kSends;
    std::set<std::string> refused_numbers;  // "+CMS ERROR" for messages to these
    std::chrono::milliseconds answer_delay{0};  // before each answer
    std::string model = "SIM800 R14.18";
    std::string imei = "866123456789012";
  };

  PtyModem() : PtyModem(Options{}) {}
  explicit PtyModem(Options options);
  ~PtyModem();
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  // The device to open, "/dev/pts/N".
  const std::string& path() const { return path_; }
  // Every byte received so far.
  std::string Received() const;

 private:
  void Run();
  void Answer(const std::string& bytes);
  // Answers the complete commands (and message texts) at the front of pending_.
  void HandlePending();

  const Options options_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so the port never hangs up between the server's opens
  std::string path_;
  mutable std::mutex mutex_;
  std::string received_;
  std::string pending_;  // received and not yet answered
  std::string number_;   // the recipient of the message being typed, while text_mode_
  bool text_mode_ = false;
  int messages_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zc::testing
