// The hardware routes with fake lpstat and lp first on PATH and modems on pseudo-terminals: the
// printer lp is given, the exact bytes it receives, refusals that print nothing, and the scan.
#include "suite/devices/hardware_routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "suite/core/quorvi_manager.h"
#include "suite/devices/hardware_scan.h"
#include "suite/devices/serial_port.h"
#include "suite/messaging/integrations.h"
#include "support/fake_programs.h"
#include "support/pty_modem.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using testing::PtyModem;
using Args = std::vector<std::string>;

// The dash is spelled as its three UTF-8 bytes. It checks that a name beyond ASCII reaches the job
// title and the test page intact.
constexpr const char* kAppName = "ZarvoCoop \xE2\x80\x94 Dairy";

class HardwareRoutesTest : public ::testing::Test {
 protected:
  // old_path_ is filled before the body changes PATH, so the destructor can put the original back
  // for later tests.
  HardwareRoutesTest() : old_path_(std::getenv("PATH")) {
    setenv("PATH", fakes_.Path().c_str(), 1);
    MutexLock lock(suite_.Lock());
    StoreJson settings = LoadIntegrations(suite_);
    // A saved default different from the system's lets the tests tell three things apart: a
    // printer named in the request, this setting, and no name passed to lp at all.
    settings["defaultPrinter"] = "Office";
    SaveIntegrations(suite_, settings);
  }
  ~HardwareRoutesTest() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv(kTestSerialPortsVariable);
  }

  // A null body is sent as an empty string, because dumping it would send the text "null" instead.
  ApiReply Call(const std::string& method, const std::string& path, const StoreJson& body) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = body.is_null() ? "" : body.dump();
    request.client_address = "127.0.0.1";
    return *suite_.HandleSuiteRequest(request);
  }
  ApiReply Print(const StoreJson& body) { return Call("POST", "/api/quorvi/hardware/print", body); }

  // The options of lp's call number i, without the print file that ends them (and is gone by now).
  Args LpOptions(size_t i) {
    const std::vector<Args> calls = fakes_.Calls("lp");
    // Returns a value no expectation matches, so a missing call shows up as a failed comparison
    // instead of a read past the end.
    if (calls.size() <= i) return {"no call"};
    Args args = calls[i];
    // lp's last argument must be a file in the suite's own updates folder with six varying
    // characters in its name, so that jobs do not share a file.
    EXPECT_TRUE(std::regex_match(args.back(), std::regex(dir_.path() + "updates/print_\\w{6}\\.txt")))
        << args.back();
    // By the time the reply is back the file must have been removed. Its contents are therefore
    // checked through the copy the fake lp kept.
    EXPECT_FALSE(fs::exists(args.back()));
    args.pop_back();
    return args;
  }
  // The print file of lp's call number i as lp found it.
  std::string PrintedBytes(size_t i) {
    const auto files = fakes_.FileArguments("lp");
    if (files.size() <= i) return "no file";
    // Only the owner may read the file, as a printout can hold customers' figures.
    EXPECT_EQ(files[i].mode, "600");
    return files[i].bytes;
  }

  std::string old_path_;
  testing::FakePrograms fakes_{{"lp", "lpstat"}};
  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", kAppName, dir_.path(), 19016};
};

// A missing printerName falls back to the saved setting, while an empty one means the system's
// default and leaves out "-d". The apostrophe has to reach lp unchanged as a single argument.
TEST_F(HardwareRoutesTest, PrintsTheTrimmedContentAsTextToTheChosenPrinter) {
  const struct {
    const char* name;
    StoreJson body;
    Args options;
    std::string printer;  // as the reply names it
  } cases[] = {
      {"default printer setting", {{"title", " Day end "}, {"content", "\n Total 5.00\n"}},
       {"-d", "Office", "-t", "Day end"}, "Office"},
      {"empty name: the system's default",
       {{"printerName", ""}, {"title", "Day end"}, {"content", "Total 5.00"}},
       {"-t", "Day end"}, "System Default Printer"},
      {"apostrophe", {{"printerName", " O'Brien_Desk "}, {"title", "Day end"}, {"content", "Total 5.00"}},
       {"-d", "O'Brien_Desk", "-t", "Day end"}, "O'Brien_Desk"},
  };
  // Each case prints exactly once, so i is both the case and the number of the lp call it caused.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ApiReply reply = Print(cases[i].body);

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"message":"Sent print job cleanly to )" + cases[i].printer + R"(."})");
    EXPECT_EQ(LpOptions(i), cases[i].options);
    // Surrounding blanks and line ends are trimmed and one CR LF is added, so "\n Total 5.00\n"
    // and "Total 5.00" print the same bytes.
    EXPECT_EQ(PrintedBytes(i), "Total 5.00\r\n");
  }
}

TEST_F(HardwareRoutesTest, ContentOfBlanksPrintsTheTestPage) {
  const ApiReply reply = Print({{"printerName", ""}, {"content", "   "}});

  EXPECT_EQ(reply.status, 200);
  // With no title in the request the job is named after the application.
  EXPECT_EQ(LpOptions(0), (Args{"-t", std::string(kAppName) + " \xE2\x80\x94 Hardware Printer Test"}));
  const std::string page = PrintedBytes(0);
  // This is a regular expression because the time varies. The upper-cased heading keeps the dash's
  // bytes as they were, and the page says "System Default" where the reply says "System Default
  // Printer".
  const std::string expected =
      "========================================\r\n"
      "  ZARVOCOOP \xE2\x80\x94 DAIRY\r\n"
      "  ZarvoCoop \xE2\x80\x94 Dairy \xE2\x80\x94 Hardware Printer Test\r\n"
      "========================================\r\n"
      "Workstation : " + suite_.MachineId() + "\r\n"
      "Timestamp   : \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"
      "Printer     : System Default\r\n"
      "----------------------------------------\r\n"
      "Hardware printer communication verified!\r\n"
      "Powered by Quorvi Software Ltd\r\n"
      "https://quorvi\\.app\r\n"
      "========================================\r\n"
      "\r\n"
      "\r\n";
  // The whole page has to match, including the two empty lines at its end.
  EXPECT_TRUE(std::regex_match(page, std::regex(expected))) << page;
}

TEST_F(HardwareRoutesTest, FailedJobReportsTheSpoolersOwnWords) {
  const struct {
    const char* output;
    const char* shown;
  } cases[] = {
      {"lp: The printer or class does not exist.", "lp: The printer or class does not exist."},
      {"", "No active printer queue"},
  };
  for (const auto& c : cases) {
    // Exit status 1 makes the job fail. Whatever lp printed goes into the error, and when it
    // printed nothing a fixed phrase fills the brackets.
    fakes_.Reply("lp", c.output, 1);
    const ApiReply reply = Print({{"content", "x"}});
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, std::string(R"({"ok":false,"error":"Printer spooler could not dispatch job ()") + c.shown +
                              R"(). Check that a printer is connected and online."})");
  }
}

TEST_F(HardwareRoutesTest, PrinterNamesLpWouldMisreadAreRefused) {
  // lp would take a leading "-" as an option. The last three names hold a line feed, an escape and
  // a delete character, and the rule applies wherever in the name they stand.
  for (const char* name : {"-oraw", "/etc/passwd", "#1", "Desk\nTwo", "Desk\x1bTwo", "Desk\x7fTwo"}) {
    SCOPED_TRACE(name);
    for (const char* path : {"/api/quorvi/hardware/print", "/api/quorvi/hardware/cash-drawer"}) {
      const ApiReply reply = Call("POST", path, {{"printerName", name}, {"content", "x"}});
      EXPECT_EQ(reply.status, 422);
      EXPECT_EQ(reply.body,
                R"({"ok":false,"error":"A printer name cannot contain control characters or start with \"-\", \"/\" or \"#\"."})");
    }
  }
  // Covers all twelve requests, six names on two routes: the refusal comes before lp is started.
  EXPECT_TRUE(fakes_.Calls("lp").empty());
}

TEST_F(HardwareRoutesTest, CashDrawerSendsExactlyTheSixPulseBytesRaw) {
  // Without a name the pulse goes to the system's default printer, not the default-printer setting.
  EXPECT_EQ(Call("POST", "/api/quorvi/hardware/cash-drawer", StoreJson::object()).status, 200);
  EXPECT_EQ(Call("POST", "/api/quorvi/hardware/cash-drawer", {{"printerName", "Receipt"}}).body,
            R"({"ok":true,"message":"Sent print job cleanly to Receipt."})");

  // The length is given because the pulse contains zero bytes; built from the literal alone, the
  // string would end after two.
  const std::string pulse("\x1b\x70\x00\x19\xfa\x00", 6);
  // There is no title, and "raw" asks the spooler to pass the data on unfiltered. The text route's
  // added CR LF would spoil the pulse, so the bytes are compared exactly.
  EXPECT_EQ(LpOptions(0), (Args{"-o", "raw"}));
  EXPECT_EQ(PrintedBytes(0), pulse);
  EXPECT_EQ(LpOptions(1), (Args{"-d", "Receipt", "-o", "raw"}));
  EXPECT_EQ(PrintedBytes(1), pulse);
}

TEST_F(HardwareRoutesTest, ScanListsPrintersAndAsksEachUsbModemItsModelAndImei) {
  // Office has a device line and takes its port from there; Receipt has none and gets
  // "USB/Spooler". "disabled" becomes Offline, and the indented reason must not be read as another
  // printer.
  fakes_.Reply("lpstat",
               "printer Office is idle.  enabled since Tue 15 Dec 2026 09:00:00 AM EAT\n"
               "printer Receipt disabled since Tue 15 Dec 2026 09:00:00 AM EAT -\n"
               "\treason unknown\n"
               "system default destination: Office\n"
               "device for Office: usb://HP/LaserJet\n");
  PtyModem sim800;
  PtyModem huawei({.model = "E173", .imei = "356789012345678"});
  // The variable holds a list of ports separated by colons, and the result keeps their order.
  setenv(kTestSerialPortsVariable, (sim800.path() + ":" + huawei.path()).c_str(), 1);

  const ApiReply reply = Call("GET", "/api/quorvi/hardware/scan", nullptr);
  ASSERT_EQ(reply.status, 200);
  const StoreJson result = StoreJson::parse(reply.body);
  EXPECT_TRUE(std::regex_match(result["scannedAt"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  // Comparing the dumped text fixes the order of the fields as well as their values.
  EXPECT_EQ(result["printers"].dump(),
            R"([{"name":"Office","port":"usb://HP/LaserJet","isDefault":true,"status":"Ready"},)"
            R"({"name":"Receipt","port":"USB/Spooler","isDefault":false,"status":"Offline"}])");
  EXPECT_EQ(result["modems"].dump(),
            R"([{"model":"SIM800 R14.18","port":")" + sim800.path() +
                R"(","imei":"866123456789012","status":"Ready"},{"model":"E173","port":")" + huawei.path() +
                R"(","imei":"356789012345678","status":"Ready"}])");
  // The model is asked before the IMEI, each once, and nothing else is sent to the modem.
  EXPECT_EQ(sim800.Received(), "AT+GMM\r\nAT+CGSN\r\n");
  // A single lpstat run supplies the printers, the default and the devices.
  EXPECT_EQ(fakes_.Calls("lpstat"), (std::vector<Args>{{"-p", "-a", "-d", "-v"}}));

  MutexLock lock(suite_.Lock());
  // The state keeps exactly the text that was sent as the reply, including its time.
  EXPECT_EQ(suite_.State().hardware_cache, reply.body);
}

TEST_F(HardwareRoutesTest, ScanLeavesAPortInUseAloneAndStillListsASilentOne) {
  fakes_.Reply("lpstat", "lpstat: Bad file descriptor", 1);
  PtyModem sending;
  PtyModem silent({.behaviour = PtyModem::Behaviour::kSilent});
  setenv(kTestSerialPortsVariable, (sending.path() + ":" + silent.path()).c_str(), 1);

  StoreJson result;
  {
    // Stands in for a message being sent: whoever talks to a port holds its mutex.
    std::lock_guard<std::mutex> conversation(PortMutex(sending.path()));  // a send under way
    // The scan needs its own thread because a thread may not try to lock a std::mutex it already
    // holds.
    std::thread scan([&] { result = ScanHardware(suite_, std::chrono::milliseconds(100)); });
    // Joining while the mutex is still held proves the scan does not wait for a busy port; if it
    // did, this would never return.
    scan.join();
  }

  EXPECT_EQ(result["printers"], StoreJson::array());
  // The busy port is listed without being asked anything. The silent one gave no model, so its
  // name is made from the port, yet it still counts as Ready.
  EXPECT_EQ(result["modems"].dump(),
            R"([{"model":"USB GSM Modem","port":")" + sending.path() + R"(","imei":"","status":"In use"},)"
            "{\"model\":\"Serial / USB GSM Modem (" + silent.path() + ")\",\"port\":\"" + silent.path() +
                R"(","imei":"","status":"Ready"}])");
  // Gives bytes written by mistake time to cross the pseudo-terminal before the check that there
  // were none.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sending.Received(), "");
}

TEST_F(HardwareRoutesTest, TheScalesPortIsNeitherScannedNorUsedAsAModem) {
  fakes_.Reply("lpstat", "lpstat: Bad file descriptor", 1);
  PtyModem scale;
  setenv(kTestSerialPortsVariable, scale.path().c_str(), 1);
  // The returned value is what the claim is released with. The claim stands through both the scan
  // and the attempt to open the port.
  const std::string claimed = ClaimForScale(scale.path());
  const StoreJson result = ScanHardware(suite_, std::chrono::milliseconds(100));
  std::string error;
  // Only the outcome is kept, so a port opened against expectation would be closed again at once.
  const bool opened = SerialPort::Open(scale.path(), &error).has_value();
  ReleaseScaleClaim(claimed);

  // The port is left out altogether, unlike one that is busy with a message, which is listed as
  // "In use".
  EXPECT_EQ(result["modems"], StoreJson::array());
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, "The port " + scale.path() + " is the weighing scale's. Choose the GSM modem's port.");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(scale.Received(), "");
}

TEST_F(HardwareRoutesTest, AnotherDeviceMayNotUseTheWorkstationsHardwareWhileStaffAccessIsOff) {
  for (const auto& [method, path] : {std::pair{"GET", "/api/quorvi/hardware/scan"},
                                     {"POST", "/api/quorvi/hardware/scan"},
                                     {"POST", "/api/quorvi/hardware/print"},
                                     {"POST", "/api/quorvi/hardware/cash-drawer"}}) {
    ApiRequest request;
    request.method = method;
    request.path = path;
    request.body = "{}";
    // An address other than the loopback one makes this another device. Nothing in the fixture
    // turns staff access on.
    request.client_address = "192.168.1.40";
    EXPECT_EQ(suite_.HandleSuiteRequest(request)->status, 403) << method << " " << path;
  }
  // A 403 alone would not show that the hardware was left alone; these two checks do.
  EXPECT_TRUE(fakes_.Calls("lpstat").empty());
  EXPECT_TRUE(fakes_.Calls("lp").empty());
}

}  // namespace
}  // namespace zc
