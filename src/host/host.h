// Start-up helpers of the host: the headless switches, the local URL and the hosting call that
// blocks until the user is done. Used by the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

inline constexpr uint16_t kRequestedPort = 19016;
inline constexpr const char* kWindowTitle =
    "ZarvoCoop \xE2\x80\x94 Dairy, Coffee, Tea & Produce Co-op Weigh-In & Farmer Payouts";

// The port the server tries first: 19016, or the port the previous process served on when it
// handed over to an update (QUORVI_RESTART_PORT, which this removes from the environment), so
// that the page finds the updated program where it left the old one.
uint16_t RequestedPort();

// Starts the staged update in place of this process, asking it to serve on `port`. Call once
// everything is shut down. Returns only on failure, having written why on standard error and
// put the old program back: the process's exit status then.
int LaunchStagedUpdate(const std::string& staged, char* const argv[], uint16_t port);

// "http://127.0.0.1:<port>/"
std::string LocalUrl(uint16_t port);

// The port written in a URL ("http://host:port/..."), or default_port when there is none or it
// is not a number from 1 to 65535.
uint16_t ParseUrlPort(std::string_view url, uint16_t default_port);

// Whether something accepts a TCP connection on 127.0.0.1 at the port.
bool ProbeLocalPort(uint16_t port);

// The URL of the first of the 16 ports from the URL's own upward that answers, probing every
// 40 ms for up to max_wait_ms; the given URL when none answers.
std::string ResolveLocalUrl(const std::string& url, int max_wait_ms);

// True when an argument, trimmed and lower-cased, is "--headless", "--headless-server" or
// "--server-only", or the environment variable QUORVI_HEADLESS is exactly "1".
bool IsHeadlessRequested(const std::vector<std::string>& args);

// Writes "[QuorviCode] Local engine listening at " and the URL to standard output.
void AnnounceUrl(const std::string& url);

// Announces the URL, then serves until SIGTERM or SIGINT arrives.
void RunHeadless(const std::string& url);

// Shows the application until the user is done; headless, until a shutdown signal. Outside
// headless mode a watcher thread answers SIGTERM and SIGINT, whatever window is open: it closes
// the controller window, after which this returns, or, over the window library's own window,
// calls shut_down (which shuts everything down and gives the exit status, or starts a staged
// update in place of the process) and ends the process with its status.
void RunDesktopHost(const std::string& title, const std::string& url, int width, int height,
                    const std::vector<std::string>& args, std::function<int()> shut_down);

}  // namespace zc
