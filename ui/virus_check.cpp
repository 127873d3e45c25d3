#include "ui/virus_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/brand.h"
#include "core/lock.h"
#include "core/options.h"
#include "help/help.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"

namespace ui {

const char* const kVirusCaughtOnWrite =
    "Great, your anti-virus software detects viruses on file write. Your anti-virus software "
    "seems to be working 100%.";
const char* const kVirusCaughtOnRead =
    "Good, your anti-virus software detects viruses on file read. Your anti-virus software seems "
    "to be working 100%.";
const char* const kVirusNotCaught =
    "Bad news. Your anti-virus software is either not running or not detecting viruses that are "
    "written to .eml files. For further information please consult Frequently Asked Question "
    "number A2 in the Support section in the Devev Udizev documentation.";

namespace {

using K = rt::ControlKind;

constexpr const char* kBoundary = "----=_NextPart_000_005A_01C3C279.C361BE20";
constexpr const char* kPlaceholder = "<anti-virus.test@example.com>";
// The EICAR test file in two halves joined at run time, so that this program and its sources
// never hold the pattern whole and a scanner has no reason to take them for a virus.
constexpr char kEicarHead[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
constexpr char kEicarTail[] = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(sizeof kEicarHead - 1 + sizeof kEicarTail - 1 == 68);

std::string NotCompleted(const std::string& what, const std::string& file, int err) {
  std::string text = "Error, could not " + what + " the test file [" + file + "]";
  if (err != 0) text += " (" + std::string(std::strerror(err)) + ")";
  return text + "\r\nThis test could not be completed";
}

// A scanner refuses a file with EPERM (fanotify) or, once the file is open, EACCES, or takes the
// temporary file away before it is renamed into place. Anything else (a folder that may not be
// written, a full disk, an I/O error) says nothing about a scanner.
bool ScannerRefusedWrite(const rt::DurableError& e) {
  return e.err == EPERM || (e.err == EACCES && e.step != rt::DurableStep::Create) ||
         (e.err == ENOENT && e.step == rt::DurableStep::Rename);
}

bool ScannerRefusedRead(int err) {
  return err == ENOENT || err == EPERM || err == EACCES;
}

// Whether the folder of `file` takes an ordinary file (written, renamed into place, removed):
// a refusal of the test file counts as a scanner's only while it does. An immutable or
// read-only folder refuses every file, which says nothing about a scanner.
bool FolderTakesOrdinaryFile(const std::string& file) {
  const std::string probe = file.substr(0, file.rfind('/') + 1) + "AntiVirusProbe.txt";
  rt::DurableFile f;
  int err = f.Open(probe, 0600);
  if (err == 0) err = f.Write("An ordinary file, to see that the folder takes files.\r\n");
  if (err == 0) err = f.Commit(rt::RenameMode::Replace);
  const bool taken = err == 0 || f.Error().step == rt::DurableStep::SyncFolder;
  rt::UnlinkNoLinks(probe);
  return taken;
}

// 0 when the file opens and reads to its end, else the errno.
int ReadBack(const std::string& file) {
  const int fd = rt::OpenNoLinks(file, O_RDONLY);
  if (fd < 0) return errno;
  int err = 0;
  char buf[4096];
  for (int chunks = 0; chunks < 64; ++chunks) {  // the message is under 1 KiB
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    break;
  }
  ::close(fd);
  return err;
}

}  // namespace

std::string AntiVirusTestMessage() {
  const std::string b = kBoundary;
  const std::string m = std::string("From: ") + kPlaceholder + "\r\n" + "To: " + kPlaceholder +
                        "\r\n"
                        "Subject: Anti-Virus Test Pattern File - Completely Harmless\r\n"
                        "Date: Sun, 14 Dec 2003 19:37:52 +0200\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed;\r\n"
                        "\tboundary=\"" +
                        b +
                        "\"\r\n"
                        "X-Priority: 3\r\n"
                        "\r\n"
                        "This is a multi-part message in MIME format.\r\n"
                        "\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "Content-Type: text/plain;\r\n"
                        "\tcharset=\"Windows-1252\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "\r\n"
                        "\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "Content-Type: application/octet-stream;\r\n"
                        "\tname=\"test.com\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "Content-Disposition: attachment;\r\n"
                        "\tfilename=\"test.com\"\r\n"
                        "\r\n" +
                        kEicarHead + kEicarTail +
                        "\r\n"
                        "\r\n"
                        "--" +
                        b + "--\r\n\r\n";
  return m;
}

std::string AntiVirusTestFile() {
  return core::DataFile("AntiVirusTest.eml");
}

std::string AntiVirusTest::Write() {
  if (rt::UnlinkNoLinks(file_) != 0 && errno != ENOENT) return NotCompleted("delete", file_, 0);
  rt::DurableFile f;
  int err = f.Open(file_, 0600);
  if (err == 0) err = f.Write(AntiVirusTestMessage());
  if (err == 0) err = f.Commit(rt::RenameMode::NoReplace);
  // A failed folder fsync comes after the rename: the file is in place, which is all the test
  // needs.
  if (err == 0 || f.Error().step == rt::DurableStep::SyncFolder) return "";
  if (!ScannerRefusedWrite(f.Error()) || !FolderTakesOrdinaryFile(file_))
    return NotCompleted("write", file_, err);
  Remove();
  return kVirusCaughtOnWrite;
}

std::string AntiVirusTest::Check() {
  const int err = ReadBack(file_);
  Remove();
  if (err == 0) return kVirusNotCaught;
  if (ScannerRefusedRead(err)) return kVirusCaughtOnRead;
  return NotCompleted("read", file_, err);
}

void AntiVirusTest::Remove() {
  bool leave;
  {
    core::GlobalLock g;
    leave = core::GlobalOptions.VIRUSTESTLEAVEFILEONDISK != 0;
  }
  if (!leave) rt::UnlinkNoLinks(file_);
}

VirusCheck::VirusCheck()
    : ToolWindow("VirusCheckWindow", " Check Your Anti-Virus Software", {0, 0, 300, 210}),
      test_(AntiVirusTestFile()) {
  group_ = Add(K::Group, "?GROUPANTIVIRUS", " Check Your Anti-Virus Software is Working ",
               {6, 4, 288, 90});
  const char* prompts[] = {
      "This tool tests whether your anti-virus program detects viruses in email files.",
      "Pressing Test creates an email file with the EICAR test anti-virus pattern attached, "
      "in the data folder.",
      "The EICAR test anti-virus pattern is completely harmless, but your anti-virus program may "
      "show warnings about it.",
      "The Diagnosis field below shows the outcome of the test."};
  int y = 18;
  for (int i = 0; i < 4; ++i, y += 20)
    Add(K::Prompt, "?PromptAntiVirus" + std::to_string(i + 1), prompts[i], {14, y, 272, 18},
        group_);
  test_button_ = Add(K::Button, "?ButtonAntiVirusTest", "&Test", {14, 100, 60, 14});
  more_info_ = Add(K::Button, "?ButtonAntiVirusMoreInfo", "&More Info", {80, 100, 60, 14});
  Add(K::Prompt, "?DiagnosisPrompt", "&Diagnosis:", {6, 122, 80, 10});
  feedback_ = Add(K::Text, "?Feedback", "", {6, 134, 288, 50});
  Modify(feedback_, [](rt::Control& c) { c.readonly = true; });
  Bind(feedback_, &diagnosis_);
  close_ = Add(K::Button, "?ButtonClose", "Close", {234, 190, 60, 14});
  Modify(test_button_, [](rt::Control& c) { c.is_default = true; });
}

std::string VirusCheck::HelpExcluded() const {
  return std::to_string(group_) + "|" + std::to_string(feedback_) + "|" + std::to_string(close_) +
         "||";
}

int VirusCheck::TakeAccepted() {
  const int f = Field();
  if (f == test_button_ && phase_ == Phase::Idle) {
    // Each timer is set before what it waits for shows, so that a clock moved by a test on
    // seeing it finds the timer running.
    if (rt::Clip(diagnosis_).empty()) {
      StartWrite();
    } else {
      // The old diagnosis goes first, long enough to be seen going.
      phase_ = Phase::Blank;
      SetTimer(kBlankWait);
      diagnosis_.clear();
      Display();
    }
    if (phase_ != Phase::Idle) SetEnabled(test_button_, false);
  } else if (f == more_info_) {
    help::twShowTip(more_info_, "BUTTON", "?ButtonAntiVirusMoreInfo", Procedure(), help::kTipFile);
  } else if (f == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

int VirusCheck::TakeEvent() {
  if (EventNo() == rt::EVENT_Timer) {
    if (phase_ == Phase::Blank)
      StartWrite();
    else if (phase_ == Phase::Scan)
      Show(test_.Check());
  }
  return ToolWindow::TakeEvent();
}

void VirusCheck::StartWrite() {
  phase_ = Phase::Scan;
  SetTimer(kScanWait);
  std::string diagnosis = test_.Write();
  if (!diagnosis.empty()) Show(std::move(diagnosis));
}

void VirusCheck::Show(std::string diagnosis) {
  SetTimer(0);
  phase_ = Phase::Idle;
  diagnosis_ = std::move(diagnosis);
  Display();
  SetEnabled(test_button_, true);
}

// A window closed while the scanner has its time leaves no test file behind.
int VirusCheck::Kill() {
  if (phase_ == Phase::Scan) test_.Remove();
  phase_ = Phase::Idle;
  return ToolWindow::Kill();
}

void VirusCheckWindow() {
  VirusCheck w;
  w.Run();
}

}  // namespace ui
