// VirusCheckWindow: whether the machine's resident anti-virus scanner would catch a virus in a
// stored message file.
//
// Test writes a message that carries the EICAR test file as an attachment into the data folder,
// beside the mailbox folders and never in one (the POP3 server never serves it), the way the
// mail store writes a message: through a hidden temporary file renamed into place, never over an
// existing file. A scanner on Linux mostly acts once the file is closed, so the file is read back
// only after a wait on the window's timer: a scanner that refused the write, took the file away
// or refuses its reading caught it. The file is removed again, also when the window closes
// during the wait (unless the option VIRUSTESTLEAVEFILEONDISK keeps it).
#pragma once

#include <cstdint>
#include <string>

#include "ui/tool_window.h"

namespace ui {

// The diagnoses of a test that ran to its end.
extern const char* const kVirusCaughtOnWrite;
extern const char* const kVirusCaughtOnRead;
extern const char* const kVirusNotCaught;

// The test message, every line ended by CR LF.
std::string AntiVirusTestMessage();
// Where the test writes: "AntiVirusTest.eml" in the data folder.
std::string AntiVirusTestFile();

// The test on one file, in its two steps.
class AntiVirusTest {
 public:
  explicit AntiVirusTest(std::string file) : file_(std::move(file)) {}
  // Removes a test file left by an earlier run, then writes the message. Returns the diagnosis
  // when the test ends here (an old file that cannot be removed, a write the scanner refused or
  // that failed), else "": Check once the scanner had its time.
  std::string Write();
  // Reads the file back, removes it and returns the diagnosis.
  std::string Check();
  // Removes the file unless the options keep it; a failure is ignored.
  void Remove();
  const std::string& File() const { return file_; }

 private:
  std::string file_;
};

class VirusCheck : public ToolWindow {
 public:
  VirusCheck();
  int TakeAccepted() override;
  int TakeEvent() override;
  int Kill() override;

  // How long the diagnosis shows blank before a new test, and how long a scanner has to act on
  // the written file (hundredths of a second, on the window's timer).
  static constexpr int32_t kBlankWait = 10;
  static constexpr int32_t kScanWait = 300;

 protected:
  std::string HelpExcluded() const override;

 private:
  enum class Phase { Idle, Blank, Scan };
  void StartWrite();
  void Show(std::string diagnosis);

  AntiVirusTest test_;
  Phase phase_ = Phase::Idle;
  std::string diagnosis_;
  // Field numbers.
  int group_ = 0, test_button_ = 0, more_info_ = 0, feedback_ = 0, close_ = 0;
};

}  // namespace ui
