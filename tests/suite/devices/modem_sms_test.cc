// SMS through a GSM modem on a pseudo-terminal: the exact AT stream, what counts as sent, each
// way a modem fails, the ports that are refused before anything is opened, and two requests on
// one port taking turns.
#include "suite/devices/modem_sms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "suite/core/quorvi_manager.h"
#include "suite/devices/serial_port.h"
#include "suite/messaging/integrations.h"
#include "support/pty_modem.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using testing::PtyModem;
using namespace std::chrono_literals;

// What the modem receives for one message.
std::string Conversation(const std::string& number, const std::string& text) {
  // A carriage return ends each command and 0x1A ends the text and sends it. The text mode command
  // is repeated for every message, so each conversation stands on its own.
  return "AT+CMGF=1\rAT+CMGS=\"" + number + "\"\r" + text + "\x1a";
}

class ModemSmsTest : public ::testing::Test {
 protected:
  ~ModemSmsTest() override { unsetenv(kTestSerialPortsVariable); }

  void AllowPorts(const std::string& ports) { setenv(kTestSerialPortsVariable, ports.c_str(), 1); }
  // The settings passed are empty, so the port comes from the argument alone. The short limit
  // keeps the tests with failing modems quick.
  GatewayResult Send(const std::string& port, const std::string& recipients, const std::string& message,
                     std::chrono::milliseconds limit = 1000ms) {
    return SendViaModem(suite_, StoreJson::object(), port, recipients, message, limit);
  }
  StoreJson SmsLog() { return ReadStore(suite_.StorePath(kSmsLogStore), StoreJson::array()); }

  testing::TempDir dir_;
  TQuorviManager suite_{"zarvo-coop", "ZarvoCoop", dir_.path(), 19016};
};

TEST_F(ModemSmsTest, RouteSendsEachNumberThroughTheSettingsPortAndLogsIt) {
  PtyModem modem;
  AllowPorts(modem.path());
  {
    MutexLock lock(suite_.Lock());
    StoreJson settings = LoadIntegrations(suite_);
    // The request below names no port, so the message can only reach the modem through this
    // setting.
    settings["modemPort"] = modem.path();
    SaveIntegrations(suite_, settings);
  }
  ApiRequest request;
  request.method = "POST";
  request.path = "/api/quorvi/sms/send";
  request.client_address = "127.0.0.1";
  // The recipients hold an empty entry between the two commas. It counts towards the total but is
  // never sent, which gives 2 of 3.
  request.body = StoreJson{{"channel", "modem"},
                           {"recipients", "0700 000 001,,254711000002"},
                           {"message", "It's paid"}}.dump();
  const ApiReply reply = *suite_.HandleSuiteRequest(request);

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true,"channel":"modem","sentCount":2,"totalCount":3,"message":"2/3 SMS sent )"
                        R"(through the GSM modem on )" + modem.path() + R"(."})");
  // Both numbers are dialled in international form, and the conversations follow each other in the
  // order given.
  EXPECT_EQ(modem.Received(),
            Conversation("+254700000001", "It's paid") + Conversation("+254711000002", "It's paid"));
  const StoreJson log = SmsLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["channel"], "GSM modem (" + modem.path() + ")");
  EXPECT_EQ(log[0]["status"], "Sent");
  // One log entry covers the whole request and records the total of 3, not the 2 that were sent.
  EXPECT_EQ(log[0]["recipients"], 3);
}

TEST_F(ModemSmsTest, RecipientRefusedByTheModemIsNotCountedAndControlCharactersNeverReachIt) {
  PtyModem modem({.refused_numbers = {"+254700000002"}});
  AllowPorts(modem.path());
  // A 0x1A inside the text would end the message early. It is dropped along with the escape, tab
  // and delete characters, while the line break stays, leaving "Pay now!\r\nBye".
  const GatewayResult result = Send(modem.path(), "0700000001,0700000002", "Pay\x1a now\x1b\t!\r\nBye\x7f");

  // One accepted recipient is enough for a 200; the refused one shows only in the counts.
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.reply["sentCount"], 1);
  EXPECT_EQ(result.reply["totalCount"], 2);
  EXPECT_EQ(modem.Received(),
            Conversation("+254700000001", "Pay now!\r\nBye") + Conversation("+254700000002", "Pay now!\r\nBye"));
}

// The three modems fail at different steps, which shows in how much they received, but the user
// gets the same error for each.
TEST_F(ModemSmsTest, ModemThatDoesNotConfirmTheMessageSendsNothingWithinTheLimit) {
  const struct {
    const char* name;
    PtyModem::Behaviour behaviour;
    std::string received;  // for the one recipient
  } cases[] = {
      {"error report", PtyModem::Behaviour::kCmsError, Conversation("+254700000001", "Hi")},
      // Without a prompt the text is never typed; Escape leaves the half-started command.
      {"no prompt", PtyModem::Behaviour::kNoPrompt, "AT+CMGF=1\rAT+CMGS=\"+254700000001\"\r\x1b"},
      {"silence", PtyModem::Behaviour::kSilent, "AT+CMGF=1\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh modem, so nothing received earlier can be mistaken for this case's
    // bytes.
    PtyModem modem({.behaviour = c.behaviour});
    AllowPorts(modem.path());
    const auto start = std::chrono::steady_clock::now();
    const GatewayResult result = Send(modem.path(), "0700000001", "Hi", 300ms);

    // The bound is well above the 300 ms limit to leave room for a slow machine, but it still
    // catches a wait that never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(result.status, 422);
    EXPECT_EQ(result.reply["error"], "The GSM modem on " + modem.path() +
                                         " did not respond to AT+CMGS. Check the SIM card, its credit and the signal.");
    std::this_thread::sleep_for(50ms);  // the last bytes to cross the pty
    EXPECT_EQ(modem.Received(), c.received);
  }
  // A request that sent nothing leaves no entry in the log.
  EXPECT_TRUE(SmsLog().empty());
}

TEST_F(ModemSmsTest, PortThatIsNoUsbSerialTerminalIsRefusedUnopened) {
  testing::TempDir other;
  const std::string fifo = other.path() + "fifo";
  // Opening a FIFO can block until the other end is opened, so it has to be recognised by its type
  // first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both are on the allowed list, so their refusal has to come from what they are. /dev/null
  // passes as a device and fails only as a terminal, hence its different message.
  AllowPorts(fifo + ":/dev/null");
  const std::string not_usb = " is not a USB serial device. Choose a port such as /dev/ttyUSB0, /dev/ttyACM0 or "
                              "one under /dev/serial/by-id/.";
  // The paths with ".." begin like an accepted port but lead elsewhere, so a check of the
  // beginning alone would let them through.
  const struct {
    std::string port;
    std::string error;
  } cases[] = {
      {"", "No modem port is selected. Click Scan Connected Hardware Now and choose the GSM modem."},
      {"/dev/ttyS0", "The modem port /dev/ttyS0" + not_usb},  // a plain serial port may hold a scale
      {"/dev/sda", "The modem port /dev/sda" + not_usb},
      {"/dev/ttyUSB", "The modem port /dev/ttyUSB" + not_usb},
      {"/dev/ttyUSB0/../../etc/passwd", "The modem port /dev/ttyUSB0/../../etc/passwd" + not_usb},
      {"/dev/serial/by-id/../../sda", "The modem port /dev/serial/by-id/../../sda" + not_usb},
      {"/dev/ttyACM99", "The modem port /dev/ttyACM99" + not_usb},  // absent
      {fifo, "The modem port " + fifo + not_usb},
      {"/dev/null", "The modem port /dev/null is not a serial terminal."},
  };
  for (const auto& c : cases) {
    const GatewayResult result = Send(c.port, "0700000001", "Hi");
    EXPECT_EQ(result.status, 422) << c.port;
    EXPECT_EQ(result.reply["error"], c.error);
  }
  EXPECT_TRUE(SmsLog().empty());
}

TEST_F(ModemSmsTest, MoreThanFiftyRecipientsAreRefusedBeforeAnyIsSent) {
  PtyModem modem;
  AllowPorts(modem.path());
  std::string recipients = "0700000000";
  // The first number plus these 50 makes 51, one over the limit. 10 + i runs from 11 to 60, always
  // two digits, so each number has the usual ten.
  for (int i = 1; i <= 50; ++i) recipients += ",07000000" + std::to_string(10 + i);
  const GatewayResult result = Send(modem.path(), recipients, "Hi");

  EXPECT_EQ(result.status, 422);
  EXPECT_EQ(result.reply["error"], "Send to at most 50 recipients at a time through the GSM modem.");
  std::this_thread::sleep_for(50ms);
  // The limit applies to the request as a whole: the first 50 are not sent either.
  EXPECT_EQ(modem.Received(), "");
}

TEST_F(ModemSmsTest, TwoSendsOnOnePortTakeTurns) {
  // The delay stretches each conversation so that the two sends are likely to overlap.
  PtyModem modem({.answer_delay = 20ms});
  AllowPorts(modem.path());
  GatewayResult first;
  GatewayResult second;
  std::thread other([&] { first = Send(modem.path(), "0700000001", "First", 2000ms); });
  // The longer limit leaves time to wait for the other send's turn.
  second = Send(modem.path(), "0700000002", "Second", 2000ms);
  // first is written by the other thread and may be read only after this join.
  other.join();

  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  const std::string a = Conversation("+254700000001", "First");
  const std::string b = Conversation("+254700000002", "Second");
  const std::string received = modem.Received();
  // Either send may go first, but a single command or text from one inside the other's
  // conversation matches neither order.
  EXPECT_TRUE(received == a + b || received == b + a) << received;
}

}  // namespace
}  // namespace zc
