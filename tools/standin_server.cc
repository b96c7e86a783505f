#include "standin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

// RecordingServer serves connections through process_and_close_socket and process_request,
// internals of cpp-httplib as 0.11.4 has them (see also src/api/bounded_server.h).
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "the stand-ins override cpp-httplib 0.11.4 internals: review RecordingServer "
              "against the installed cpp-httplib, then update this check");

namespace standin {

namespace {

// Limits each wait for a read or write. It also becomes whole seconds for the socket options (5000
// / 1000 = 5), so a value under 1000 would give 0, which means no timeout there.
constexpr int kSocketTimeoutMs = 5000;
// How long a connection may sit idle before its next request begins.
constexpr int kKeepAliveMs = 5000;
constexpr int kWaitSliceMs = 50;  // how soon a waiting connection notices the shutdown

// Goes from false to true once, in Run; connection threads and handlers only read it.
std::atomic<bool> g_stopping{false};

// The request line and header lines of the request being served on this thread.
thread_local std::string t_raw_head;

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of 3 bytes, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes give 4 * 2 + 1 = 9, and the resize below drops the NUL to leave 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// ---- TLS: a self-signed EC certificate made at start ----

struct Credentials {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it is passed as both. The "hash" key identifier is
  // computed from its public key, which must therefore be set before this is called.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext || !X509_add_ext(cert, ext, -1)) throw std::runtime_error("certificate extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Credentials MakeCredentials(const std::vector<std::string>& names) {
  Credentials c;
  c.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  c.cert = X509_new();
  if (!c.key || !c.cert) throw std::runtime_error("key generation");
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive in 16 bytes, with no extra leading zero in its
  // encoding: a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.cert));
  BN_free(bn);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.cert, 2);
  // Starting an hour back tolerates a client clock that runs slightly behind. The end is seven
  // days ahead, so a process running longer presents an expired certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.cert), 7 * 24 * 3600);
  X509_set_pubkey(c.cert, c.key);
  X509_NAME* name = X509_get_subject_name(c.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vendor-standin"), -1, -1, 0);
  X509_set_issuer_name(c.cert, name);
  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const std::string& host : names) san += ",DNS:" + host;
  // The same certificate serves the handshake and is the root that clients load, hence CA:TRUE and
  // keyCertSign beside digitalSignature.
  AddExtension(c.cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(c.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(c.cert, NID_ext_key_usage, "serverAuth");
  AddExtension(c.cert, NID_subject_key_identifier, "hash");
  AddExtension(c.cert, NID_subject_alt_name, san);
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(c.cert, c.key, EVP_sha256())) throw std::runtime_error("certificate signing");
  return c;
}

// The rename replaces the target in one step, so a process polling for the file sees the old
// content or the whole new one, never a part.
void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot write " + path);
}

std::string CertificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own buffer, so the bytes are copied out before BIO_free.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// ---- Connections: served through a stream that keeps the request head as it was read ----

// Waits for the socket in short slices so that a shutdown ends the wait.
bool WaitFor(int fd, short events, int timeout_ms) {
  // Time is counted in slices, not measured: 5000 ms is at most 100 polls of 50 ms. A poll
  // interrupted by a signal counts as a full slice.
  for (int waited = 0; waited < timeout_ms && !g_stopping; waited += kWaitSliceMs) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, kWaitSliceMs);
    // Also true on a hang-up or socket error; the read or write that follows reports it.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// One connection, plain when ssl is null. It owns neither the descriptor nor the SSL object; the
// connection loop releases both after its last request.
class RecordingStream : public httplib::Stream {
 public:
  RecordingStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Needed before each request: on a kept-alive connection the previous request's bytes would
  // otherwise precede the next head.
  void StartRequest() { head_.clear(); }
  // Everything read since StartRequest: the head, once the library has parsed it.
  const std::string& head() const { return head_; }
  bool WaitForRequest() const { return Pending() || WaitFor(fd_, POLLIN, kKeepAliveMs); }

  bool is_readable() const override {
    return Pending() || WaitFor(fd_, POLLIN, kSocketTimeoutMs);
  }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, kSocketTimeoutMs); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    const ssize_t n = ssl_ ? SSL_read(ssl_, ptr, static_cast<int>(size))
                           : ::recv(fd_, ptr, size, 0);
    // Body bytes land here too, but by then the head has already been copied to t_raw_head.
    if (n > 0) head_.append(ptr, static_cast<size_t>(n));
    return n < 0 ? -1 : n;  // 0: the peer closed
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    const ssize_t n = ssl_ ? SSL_write(ssl_, ptr, static_cast<int>(size))
                           : ::send(fd_, ptr, size, MSG_NOSIGNAL);
    return n > 0 ? n : -1;  // the library would retry a 0 for ever
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Decrypted bytes held inside OpenSSL are invisible to poll, so without this check a request
  // already buffered would wait for more traffic.
  bool Pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  void Address(bool peer, std::string& ip, int& port) const {
    // Zeroed first, so a failed lookup yields an empty address and port 0.
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    if (rc == 0 && addr.sin_family == AF_INET) inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
  SSL* ssl_;
  std::string head_;
};

// The library's server with our own connection loop (plain or TLS); the head of each request
// is handed to its handler through t_raw_head.
class RecordingServer : public httplib::Server {
 public:
  explicit RecordingServer(SSL_CTX* tls) : tls_(tls) {
    // A connection holds its thread while idle or stalled, so at most 64 are served at once and
    // further ones queue.
    new_task_queue = [] { return new httplib::ThreadPool(64); };
  }

  // Binds 127.0.0.1 (port 0: a free one); the port, or -1. The library listens with a backlog of
  // 5, which drops the connections of a burst beyond it for a second, so it is widened.
  int Bind(int port) {
    const int bound = port == 0 ? bind_to_any_port("127.0.0.1")
                                : (bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
  }

 private:
  // Runs on a pool thread and owns the socket, which is closed on every path, a failed handshake
  // included.
  bool process_and_close_socket(socket_t sock) override {
    const timeval timeout{kSocketTimeoutMs / 1000, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // A reply goes out in several writes (TLS records); waiting on delayed ACKs between them
    // would add 40 ms to every call.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
      ssl = SSL_new(tls_);
      ok = ssl && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1;
    }
    RecordingStream stream(sock, ssl);
    bool closed = false;
    // Ends on an error, a close asked for by either side, the shutdown, or an idle wait that runs
    // out.
    while (ok && !closed && !g_stopping) {
      stream.StartRequest();
      if (!stream.WaitForRequest()) break;
      // The callback runs once the headers are parsed, before the body is read and the handler
      // chosen, so the copied head holds no body bytes.
      ok = process_request(stream, false, closed,
                           [&](httplib::Request&) { t_raw_head = stream.head(); });
    }
    if (ssl) {
      // OpenSSL forbids SSL_shutdown after a fatal error, so a failed handshake or request skips
      // it.
      if (ok) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  SSL_CTX* tls_;
};

// One request as it arrived: the request line split, the header lines in order, the body.
Json RecordOf(const std::string& raw_head, const std::string& body) {
  Json record;
  const size_t line_end = raw_head.find("\r\n");
  const std::string request_line = raw_head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  const size_t sp2 = request_line.rfind(' ');
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is "/a?x=1", split below
  // into path "/a" and query "x=1".
  const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  record["method"] = request_line.substr(0, sp1);
  record["path"] = target.substr(0, q);
  record["query"] = q == std::string::npos ? "" : target.substr(q + 1);
  Json headers = Json::array();
  for (size_t at = line_end + 2; at < raw_head.size();) {
    size_t end = raw_head.find("\r\n", at);
    // An empty line marks the end of the head.
    if (end == std::string::npos || end == at) break;
    const std::string line = raw_head.substr(at, end - at);
    const size_t colon = line.find(':');
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    // A [name, value] pair in an array, not an object key, so repeated headers, their order and
    // their letter case survive. Only leading blanks of the value are dropped.
    headers.push_back({line.substr(0, colon),
                       value == std::string::npos ? "" : line.substr(value)});
    at = end + 2;
  }
  record["headers"] = std::move(headers);
  record["body"] = body;
  // Text() replaces bytes that are not valid UTF-8, so this copy is the one that keeps a binary
  // body exact.
  record["body_base64"] = Base64(body);
  return record;
}

// The context takes its own references to the certificate and key, so the caller may free its
// credentials afterwards.
SSL_CTX* MakeTlsContext(const Credentials& credentials) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx, credentials.cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, credentials.key) != 1)
    throw std::runtime_error("TLS setup");
  return ctx;
}

}  // namespace

bool Stopping() { return g_stopping; }

// Must be called on the thread serving the request, since t_raw_head is thread-local.
void RequestLog::Record(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(RecordOf(t_raw_head, req.body));
}

std::string RequestLog::Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With the default handler, dump would throw on a body that is not valid UTF-8.
  return Json{{"requests", requests_}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty array, not null, so that the record still prints as a list.
  requests_ = Json::array();
}

void ReplyJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// Every flag takes one value. A repeated flag overrides the earlier one, except --tls-name, which
// accumulates. Bad input throws, including a port std::stoi cannot read.
Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--port") options.port = std::stoi(value);
    else if (flag == "--tls-port") options.tls_port = std::stoi(value);
    else if (flag == "--ca-out") options.ca_out = value;
    else if (flag == "--ports-out") options.ports_out = value;
    else if (flag == "--tls-name") options.tls_names.push_back(value);
    else throw std::runtime_error("unknown option " + flag);
  }
  // The certificate is made afresh at each start, so clients can only learn it from this file. A
  // negative port leaves HTTPS off.
  if (options.tls_port >= 0 && options.ca_out.empty())
    throw std::runtime_error("--tls-port needs --ca-out");
  return options;
}

int Run(const char* name, const Options& options,
        const std::function<void(httplib::Server&)>& add_routes,
        const std::function<void()>& on_stop) {
  // The signals are taken by a thread of their own, so they must be blocked before any other
  // thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<std::unique_ptr<RecordingServer>> servers;
  std::string ports_text;
  servers.push_back(std::make_unique<RecordingServer>(nullptr));
  const int http_port = servers.back()->Bind(options.port);
  if (http_port <= 0) throw std::runtime_error("cannot listen for HTTP");
  ports_text += "http=" + std::to_string(http_port) + "\n";

  SSL_CTX* tls = nullptr;
  if (options.tls_port >= 0) {
    const Credentials credentials = MakeCredentials(options.tls_names);
    tls = MakeTlsContext(credentials);
    // Written before the ports file, so a client that waits for the ports finds the certificate
    // ready.
    WriteFileAtomically(options.ca_out, CertificatePem(credentials.cert));
    X509_free(credentials.cert);
    EVP_PKEY_free(credentials.key);
    servers.push_back(std::make_unique<RecordingServer>(tls));
    const int tls_port = servers.back()->Bind(options.tls_port);
    if (tls_port <= 0) throw std::runtime_error("cannot listen for HTTPS");
    ports_text += "https=" + std::to_string(tls_port) + "\n";
  }

  std::vector<std::thread> listeners;
  for (auto& server : servers) {
    add_routes(*server);
    // The thread refers to the vector's element, so servers must not change until the threads are
    // joined.
    listeners.emplace_back([&server] { server->listen_after_bind(); });
  }
  // Both sockets listen since their bind, so a client may connect from here on.
  if (!options.ports_out.empty()) WriteFileAtomically(options.ports_out, ports_text);
  std::printf("%s listening: %s", name, ports_text.c_str());
  // Output to a pipe is buffered, and a parent waiting for this line would not see it without the
  // flush.
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // Set before on_stop, because the stalled handlers it wakes check Stopping() and would otherwise
  // resume waiting.
  g_stopping = true;
  on_stop();
  for (auto& server : servers) server->stop();
  // A listener returns only after its pool has finished the open connections.
  for (auto& thread : listeners) thread.join();
  // The servers keep a plain pointer to the TLS context, so they go first. Freeing a null context
  // does nothing.
  servers.clear();
  SSL_CTX_free(tls);
  return 0;
}

}  // namespace standin
