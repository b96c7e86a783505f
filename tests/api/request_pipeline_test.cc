// The request pipeline through the API thread's translation, in process: hooks in order before
// the files and the ledger, the origin guard before every hook, the 500 trap around them, the
// request values a hook sees and the replies it may give.
#include "api/request_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_thread.h"
#include "api/json_text.h"
#include "support/ledger_fixture.h"

namespace zc {
namespace {

using Answer = std::function<std::optional<ApiReply>(ApiRequest&)>;

// Logs each request in seen, then lets the given function decide the outcome: a reply, a pass or a
// throw. The tests read seen from the very object they registered.
class RecordingHook : public RequestHook {
 public:
  explicit RecordingHook(Answer answer) : answer_(std::move(answer)) {}
  std::optional<ApiReply> Handle(ApiRequest& request) override {
    // Logged before the function runs, so a hook that answers or throws still counts as reached.
    seen.push_back(request.method + " " + request.path);
    return answer_(request);
  }
  std::vector<std::string> seen;

 private:
  Answer answer_;
};

// An empty optional means "not answered": the request goes on to the next hook, and after the last
// one to the files and the ledger.
std::optional<ApiReply> PassOn(ApiRequest&) { return std::nullopt; }

class RequestPipelineTest : public testing::LedgerTest {
 protected:
  // Fills in the request by hand and gives it straight to HandleRequest, so no socket takes part
  // and the reply can be inspected as httplib's own Response.
  httplib::Response Call(const std::string& method, const std::string& target,
                         const std::string& body = "", const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.target = target;
    // Without a '?' find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
    req.path = target.substr(0, target.find('?'));
    req.headers = headers;
    req.body = body;
    req.remote_addr = "192.168.1.20";
    // The check is needed because npos + 1 wraps to 0: a target without a query would have its
    // path parsed as parameters.
    if (target.find('?') != std::string::npos)
      httplib::detail::parse_query_text(target.substr(target.find('?') + 1), req.params);
    httplib::Response res;
    api_.HandleRequest(req, res);
    return res;
  }

  TCoopApiThread api_{db_, dir_.path(), 0};
};

TEST_F(RequestPipelineTest, HooksRunInOrderBeforeTheFilesAndTheLedger) {
  RecordingHook first(PassOn);
  RecordingHook icon([](ApiRequest& r) -> std::optional<ApiReply> {
    if (r.path != "/api/state") return std::nullopt;
    // The length 6 is spelled out because the bytes hold a NUL; built from the literal alone, the
    // string would end after 4 bytes.
    ApiReply reply{200, std::string("\x89PNG\0\x01", 6), {{"X-Gate", "icon"}}, "image/png"};
    return reply;
  });
  RecordingHook never(PassOn);
  api_.AddRequestHook(first);
  api_.AddRequestHook(icon);
  api_.AddRequestHook(never);

  // A hook may answer any path, a ledger route's included, with bytes of any type.
  auto res = Call("GET", "/api/state");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(res.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(res.get_header_value("X-Gate"), "icon");
  // The hook set no Cache-Control, so this one is added while its reply is translated.
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-cache");
  // Registered after the hook that answered, so the request must not get this far.
  EXPECT_EQ(never.seen.size(), 0u);

  // Requests no hook answers reach the page (absent here) and the ledger routes.
  EXPECT_EQ(Call("GET", "/").body, "Not found");
  res = Call("POST", "/api/farmer", R"({"farmerNo":"F1","fullName":"Wanjiru"})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(nlohmann::json::parse(res.body)["ok"], true);
  EXPECT_EQ(Call("GET", "/api/nothing").body, ErrorEnvelope(kNoSuchRoute));

  const std::vector<std::string> all = {"GET /api/state", "GET /", "POST /api/farmer",
                                        "GET /api/nothing"};
  EXPECT_EQ(first.seen, all);
  // The later hook saw the same requests in the same order, less the first, which was answered
  // before it.
  EXPECT_EQ(never.seen, std::vector<std::string>(all.begin() + 1, all.end()));
}

TEST_F(RequestPipelineTest, AGzipPageIsStreamedWithOneContentType) {
  std::filesystem::create_directories(dir_.path() + "ui");
  // The temporary stream is closed at the end of the statement, so the page is fully on disk
  // before the request.
  std::ofstream(dir_.path() + "ui/index.html") << std::string(4096, 'x');
  const auto res = Call("GET", "/index.html", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Encoding"), "gzip");
  // Response headers are a multimap, and get_header_value shows just one entry; only the count
  // reveals a second Content-Type.
  EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A streamed reply has its size here and not in body. 4096 equal bytes compress to far fewer.
  EXPECT_LT(res.content_length_, 4096u);
}

TEST_F(RequestPipelineTest, TheOriginGuardComesBeforeEveryHook) {
  RecordingHook hook(PassOn);
  api_.AddRequestHook(hook);
  const auto res = Call("POST", "/api/farmer", "{}", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(res.status, 403);
  // The 403 alone would not show the order; the empty log proves that the refusal came before the
  // hook.
  EXPECT_TRUE(hook.seen.empty());
}

TEST_F(RequestPipelineTest, AnErrorInAHookIsAnsweredWithThe500Envelope) {
  // The return type must be written out: a lambda that only throws would be deduced as void and
  // would not convert to Answer.
  RecordingHook hook([](ApiRequest&) -> std::optional<ApiReply> {
    // The quotes and the newline need escaping in JSON, so the parse below also checks that the
    // message survives the round trip.
    throw std::runtime_error("store \"x\" unreadable\n");
  });
  api_.AddRequestHook(hook);
  const auto res = Call("GET", "/api/quorvi/info");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorEnvelope("store \"x\" unreadable\n"));
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"], "store \"x\" unreadable\n");
}

TEST_F(RequestPipelineTest, AHookSeesTheRawQueryTheDecodedValuesAndTheClient) {
  ApiRequest seen;
  RecordingHook hook([&seen](ApiRequest& r) -> std::optional<ApiReply> {
    // Copied out so that the values can be checked after the call has returned.
    seen = r;
    return PlainSuccess();
  });
  api_.AddRequestHook(hook);
  Call("GET", "/api/quorvi/sync/ping?_qrv_tok=a%2Bb&_QRV_TOK=c&flag", "",
       {{"x-staff-token", "t1"}});
  EXPECT_EQ(seen.path, "/api/quorvi/sync/ping");
  EXPECT_EQ(seen.query, "_qrv_tok=a%2Bb&_QRV_TOK=c&flag");
  // %2B decodes to a plus sign, while query above keeps it encoded. The value c belongs to the
  // name in capitals and must not be returned here.
  EXPECT_EQ(seen.Param("_qrv_tok"), "a+b");
  EXPECT_TRUE(seen.HasParam("flag"));
  // Sent in lower case and asked for in mixed case: header names match regardless of case.
  EXPECT_EQ(seen.Header("X-Staff-Token").value_or("-"), "t1");
  EXPECT_FALSE(seen.Header("Origin"));
  EXPECT_EQ(seen.client_address, "192.168.1.20");
}

TEST_F(RequestPipelineTest, AHookAndALedgerRouteShareTheOneBodyParse) {
  // The hook reads the body leniently; the route then meets the parser's error as a 500.
  RecordingHook hook([](ApiRequest& r) -> std::optional<ApiReply> {
    // A lone "{" is not valid JSON, yet the lenient read yields an empty object instead of
    // throwing, so the hook can pass the request on.
    EXPECT_EQ(r.JsonBodyOrEmpty(), nlohmann::json::object());
    return std::nullopt;
  });
  api_.AddRequestHook(hook);
  const auto res = Call("POST", "/api/farmer", "{");
  EXPECT_EQ(res.status, 500);
  // Had the route been handed the hook's empty object, the error would not speak of parsing.
  EXPECT_NE(res.body.find("parse error"), std::string::npos) << res.body;
}

}  // namespace
}  // namespace zc
