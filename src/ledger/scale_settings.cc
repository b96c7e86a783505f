// The scale settings row (scale_options, id 1): which serial port the weighing indicator is on,
// at which baud rate, and in which frame format it talks.
#include "ledger/coop_db.h"
#include "platform/text.h"
#include "platform/scale_frames.h"
#include "platform/serial_tty.h"

namespace zc {

// With no row 1 the caller gets default-constructed settings. Stored values are handed on as they
// are; the checks are made on saving.
TScaleSettings TCoopDB::LoadScaleSettings() {
  TScaleSettings s;
  Query q = OpenQuery("SELECT port, baud, protocol FROM scale_options WHERE id = 1;");
  if (q.Eof()) return s;
  s.port = q.Text("port");
  s.baud = static_cast<int32_t>(q.Int("baud"));
  s.protocol = q.Text("protocol");
  return s;
}

bool TCoopDB::SaveScaleSettings(const TScaleSettings& in, std::string& error) {
  error.clear();
  // The checks and the update both use this tidied copy, so what passes is what is stored: " SICS
  // " becomes "sics" before the format is looked up.
  TScaleSettings s = in;
  s.port = Trim(in.port);
  s.protocol = LowerAscii(Trim(in.protocol));
  // An empty port skips the name check and is stored empty.
  if (!s.port.empty() && !IsSerialPortName(s.port, true)) {
    error =
        "The scale port must be a serial port: /dev/serial/by-id/..., /dev/ttyUSB0, /dev/ttyACM0 "
        "or /dev/ttyS0 and the like.";
    return false;
  }
  if (!IsSupportedBaudRate(s.baud)) {
    error = "The scale baud rate must be 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200.";
    return false;
  }
  if (!FindScaleFrameFormat(s.protocol)) {
    error = "Unknown scale protocol: choose status_csv, sics or plain.";
    return false;
  }
  // Opened after the last check, so a refusal writes nothing. The update needs row 1 to exist, as
  // it inserts none.
  WriteTransaction txn(*this);
  Prepare("UPDATE scale_options SET port = :p, baud = :b, protocol = :pr WHERE id = 1;")
      .Bind(":p", s.port)
      .Bind(":b", s.baud)
      .Bind(":pr", s.protocol)
      .Exec();
  txn.Commit();
  return true;
}

}  // namespace zc
