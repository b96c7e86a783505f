#include "suite/devices/printers.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(PrintersTest, LpstatQueuesWithTheirPortDefaultAndState) {
  const char* output =
      "printer Office is idle.  enabled since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "printer Receipt disabled since Tue 15 Dec 2026 09:00:00 AM EAT -\n"
      "\tPaper out\n"
      "printer Label now printing Label-7.  enabled since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "printer Shared is idle.  enabled since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "Office accepting requests since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "Receipt accepting requests since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "Label not accepting requests since Tue 15 Dec 2026 09:00:00 AM EAT -\n"
      "\tRejecting Jobs\n"
      "Shared accepting requests since Tue 15 Dec 2026 09:00:00 AM EAT\n"
      "system default destination: Receipt\n"
      "device for Office: ipp://clerk:s3cret@192.168.1.20/ipp/print\n"
      "device for Receipt: usb://EPSON/TM-T20II?serial=X1\n"
      "device for Label: socket://192.168.1.30:9100\n";
  const std::vector<PrinterQueue> queues = ParseLpstat(output);
  ASSERT_EQ(queues.size(), 4u);
  const struct {
    const char* name;
    const char* port;
    bool is_default;
    bool offline;
  } expected[] = {
      {"Office", "ipp://192.168.1.20/ipp/print", false, false},  // the password is never shown
      {"Receipt", "usb://EPSON/TM-T20II?serial=X1", true, true},
      {"Label", "socket://192.168.1.30:9100", false, true},
      {"Shared", "USB/Spooler", false, false},
  };
  for (size_t i = 0; i < queues.size(); ++i) {
    EXPECT_EQ(queues[i].name, expected[i].name);
    EXPECT_EQ(queues[i].port, expected[i].port) << expected[i].name;
    EXPECT_EQ(queues[i].is_default, expected[i].is_default) << expected[i].name;
    EXPECT_EQ(queues[i].offline, expected[i].offline) << expected[i].name;
  }
  EXPECT_TRUE(ParseLpstat("no system default destination\n").empty());
}

}  // namespace
}  // namespace zc
