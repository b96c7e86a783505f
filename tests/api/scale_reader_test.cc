// The reader against a pseudo-terminal scale: each frame format, noise, unstable readings, a
// cable pulled and plugged back, new settings and refused ports.
#include "api/scale_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/serial_tty.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace zc {
namespace {

using std::chrono::milliseconds;
using testing::PtyScale;

// Polls until the reading satisfies the condition (true) or three seconds pass (false).
bool WaitFor(ScaleReader& reader, const std::function<bool(const ScaleReading&)>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
  while (std::chrono::steady_clock::now() < deadline) {
    // Looks at the latest reading only, so a frame replaced within one pause can be missed. Tests
    // that send several frames therefore wait for the last one.
    if (condition(reader.Latest())) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// Checks that there is a frame before reading it, since a reading may have none, and allows a tiny
// difference because the weight is a double.
bool Shows(const ScaleReading& r, double kg, ScaleState state) {
  return r.frame && r.frame->state == state && std::abs(r.frame->weight_kg - kg) < 1e-9;
}

class ScaleReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the pseudo-terminal a listed port before the reader is told to open it.
    setenv("QUORVI_TEST_SERIAL_PORTS", scale_.port().c_str(), 1);
    reader_.Start();
  }
  void TearDown() override { unsetenv("QUORVI_TEST_SERIAL_PORTS"); }

  // Switches the running reader to the given format and waits for the port to open, so that frames
  // are sent to a connected reader. A failed ASSERT here leaves this helper, not the calling test.
  void Connect(const std::string& protocol) {
    reader_.Configure({.port = scale_.port(), .baud = 9600, .protocol = protocol});
    ASSERT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return r.connected; }))
        << reader_.Latest().error;
  }

  // Declared before the reader and so destroyed after it: the terminal exists for as long as the
  // reader may use it.
  PtyScale scale_;
  ScaleReader reader_;
};

TEST_F(ScaleReaderTest, ReadsEachFrameFormatThroughNoiseAndBrokenLines) {
  struct Case {
    const char* protocol;
    const char* stream;  // noise, a half frame, frames; the last frame is stable 12.50 kg
  };
  // In each stream 12.40 comes only as a moving weight. The first two formats mark stability
  // themselves (ST against US, "S S" against "S D"); plain has no mark, so the repeated 12.50 is
  // what makes it stable.
  const Case cases[] = {
      {"status_csv", "\xff\x01garbage\r\n,GS,+0012.40kg\r\nUS,GS,+0012.40kg\r\nST,GS,+0012.50kg\r\n"},
      {"sics", "ES\r\nS D     12.40 kg\r\nS I\r\nS S     12.50 kg\r\n"},
      {"plain", "noise\n12.40\n12.50\n12.50\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    Connect(c.protocol);
    scale_.Send(c.stream);
    EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
      return Shows(r, 12.5, ScaleState::kStable);
    }));
    EXPECT_TRUE(reader_.SawStable(12.5, milliseconds(60'000)));
    // 12.40 was shown within the same minute but never as stable, so it must not be found.
    EXPECT_FALSE(reader_.SawStable(12.4, milliseconds(60'000)));
  }
}

TEST_F(ScaleReaderTest, UnstableAndOverloadFramesAreNeverStableWeights) {
  Connect("status_csv");
  // Sent twice on purpose: in a format with its own status, equal weights in a row do not make a
  // stable one.
  scale_.Send("US,GS,+0020.00kg\r\nUS,GS,+0020.00kg\r\n");
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
    return Shows(r, 20, ScaleState::kMoving);
  }));
  scale_.Send("OL,GS,+9999.99kg\r\n");
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
    return r.frame && r.frame->state == ScaleState::kOverload;
  }));
  EXPECT_FALSE(reader_.SawStable(20, milliseconds(60'000)));
  // An overload must not be remembered as a stable zero either.
  EXPECT_FALSE(reader_.SawStable(0, milliseconds(60'000)));
  // A plain weight that changes every line never settles.
  Connect("plain");
  scale_.Send("5.00\n5.01\n5.02\n");
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
    return Shows(r, 5.02, ScaleState::kMoving);
  }));
  EXPECT_FALSE(reader_.SawStable(5.0, milliseconds(60'000)));
}

TEST_F(ScaleReaderTest, AnOverlongLineIsDroppedWholeNotReadAsItsBeginning) {
  Connect("plain");
  // Cut after its first 128 bytes, the long line would read as a 5 and make the next 5 stable.
  scale_.Send(std::string(127, ' ') + "5" + std::string(100, '0') + "\n5\n");
  // One plain weight on its own is moving; it takes a second equal line to settle.
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return Shows(r, 5, ScaleState::kMoving); }));
  EXPECT_FALSE(reader_.SawStable(5, milliseconds(60'000)));
}

TEST_F(ScaleReaderTest, APulledCableIsReportedAndTheReaderReconnectsOnItsOwn) {
  Connect("status_csv");
  scale_.Send("ST,GS,+0001.00kg\r\n");
  ASSERT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return Shows(r, 1, ScaleState::kStable); }));
  scale_.Unplug();
  // All three must hold: a weight left over from before the cable was pulled would look like a
  // live one.
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
    return !r.connected && !r.frame && !r.error.empty();
  }));
  scale_.Plug();
  // Configure is not called again, so the reader must have kept its settings and retried the port.
  ASSERT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return r.connected; }));
  // A different weight from before, so the old frame cannot satisfy the wait.
  scale_.Send("ST,GS,+0002.00kg\r\n");
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return Shows(r, 2, ScaleState::kStable); }));
}

TEST_F(ScaleReaderTest, NewSettingsCloseThePortAndNoPortMeansNoScale) {
  Connect("status_csv");
  // An empty port is a valid choice meaning no scale, so it leaves no error, unlike the refused
  // port below.
  reader_.Configure({});
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) {
    return !r.connected && r.error.empty() && r.settings.port.empty();
  }));
  reader_.Configure({.port = "/etc/passwd", .baud = 9600, .protocol = "plain"});
  // The wait above ended with an empty error, so an error seen now comes from the new settings.
  EXPECT_TRUE(WaitFor(reader_, [](const ScaleReading& r) { return !r.error.empty(); }));
  EXPECT_FALSE(reader_.Latest().connected);
}

// A page waiting for the next reading must not hold the server's shutdown.
TEST_F(ScaleReaderTest, AStopEndsTheWaitsForTheNextReading) {
  Connect("status_csv");
  const uint64_t seen = reader_.Latest().sequence;
  const auto asked = std::chrono::steady_clock::now();
  // No frame is sent in this test, so without the stop this wait would last its full 10 seconds.
  std::thread waiter([&] { reader_.NextAfter(seen, milliseconds(10'000)); });
  // Gives the thread time to enter the wait, so that the stop has to wake it.
  std::this_thread::sleep_for(milliseconds(50));
  reader_.Stop();
  // Joined before the clock is read, so the time measured includes the waiter's return.
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(2000));
}

TEST(ScaleReaderPorts, APlainFileIsNeverReadEvenWhenListed) {
  testing::TempDir dir;
  const std::string file = dir.path() + "scale";
  // A well-formed stable frame in a listed file: only the kind of file is left as a reason to
  // refuse it.
  std::ofstream(file) << "ST,GS,+0012.50kg\r\n";
  setenv("QUORVI_TEST_SERIAL_PORTS", file.c_str(), 1);
  ScaleReader reader;
  reader.Configure({.port = file, .baud = 9600, .protocol = "status_csv"});
  reader.Start();
  ScaleReading reading = reader.Latest();
  // Each round waits for something newer than the last reading, at most 100 ms, so 50 rounds give
  // the reader about 5 seconds to report the error.
  for (int i = 0; i < 50 && reading.error.empty(); ++i) reading = reader.NextAfter(reading.sequence, std::chrono::milliseconds(100));
  EXPECT_EQ(reading.error, "not a serial device");
  EXPECT_FALSE(reading.connected);
  // Stopped and joined before the variable is removed, so the port list does not change under a
  // running reader.
  reader.Stop();
  reader.Join();
  unsetenv("QUORVI_TEST_SERIAL_PORTS");
}

}  // namespace
}  // namespace zc
