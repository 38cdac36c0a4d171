// CSysGroup: the sys command group: labels and the error label, file sets (erase, copy, move),
// starting programs (run, runsync32), time stamps, a sound, hiding the panel and the settings.
// The run controller owns it; it owns the program it waits for, the sound worker and their
// watched descriptors, and releases them when destroyed, leaving a waited-for program running.
// It never blocks the loop thread: runsync32 and playsound finish through descriptor watches.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/grouphandler.h"
#include "platform/fdwatch.h"
#include "platform/process.h"
#include "platform/sound.h"

class CSysGroup : public CGroupHandler {
 public:
  CSysGroup();
  ~CSysGroup() override;

  int Attach(CErrorText* errorText, CScriptEngine* engine, IOrvexDialog* dialog) override;
  using CGroupHandler::Dispatch;
  int Dispatch(const std::string& command, const std::string& argument,
               CCompletion done) override;
  int QueueErrorLabel() override;
  // A runsync32 wait is given up (its program goes on running); a copy under way stops, its
  // current target file untouched.
  void Abandon() override {
    StopRunSync();
    StopCopies();
  }

  // Which of this group's watched descriptors became ready.
  static constexpr WPARAM kTokenProgram = 0x5359530001u;
  static constexpr WPARAM kTokenTimeLimit = 0x5359530002u;
  static constexpr WPARAM kTokenSound = 0x5359530003u;

  // Read by tests.
  int ErrorLabelRepeats() const { return m_errorLabelRepeats; }
  int RunStyle() const { return m_runStyle; }
  std::uint64_t RunWaitMs() const { return m_runWaitMs; }
  const std::string& DestinationPath() const { return m_destinationPath; }

 private:
  enum class EFileOp { kErase, kCopy, kMove };

  int Succeed();
  int Refused(const char* command);
  int Goto(const std::string& label);
  int Setting(const std::string& argument);
  int FileSet(EFileOp op, const std::string& argument);
  struct SCopyRun;
  void ContinueCopies();
  bool StartCopy(SCopyRun& run);
  void FailCopies();
  void StopCopies();
  int DeleteOneFile(const std::string& path);
  int Run(const std::string& commandLine);
  int RunSync(const std::string& commandLine);
  void FinishRunSync(bool timedOut);
  void StopRunSync();
  // The panel steps aside while a program that shares the terminal runs in the foreground: the
  // one runsync32 waits for, or any that run started in a style other than hide.
  void StepAside(bool aside);
  void UpdateAside();
  int PlaySound(const std::string& path);
  void FinishSound();
  int LogTimes(const std::string& command);
  void Watch(std::unique_ptr<CFdWatch>& slot, int fd, WPARAM token);
  void OnFdReady(WPARAM token, std::uint32_t events);

  static constexpr std::size_t kCopyBytesPerSlice = 1u << 20;
  static constexpr int kCopyFilesPerSlice = 32;

  CCompletion m_done;  // the command at work
  std::shared_ptr<SCopyRun> m_copyRun;  // a copy or move of a set under way
  int m_automation = 0;
  std::string m_destinationPath;
  std::string m_errorLabel;
  int m_errorLabelRepeats = 3;
  int m_runStyle = 1;
  std::uint64_t m_runWaitMs = 0;  // 0: without limit
  std::string m_pattern;
  std::string m_notPattern;
  std::time_t m_startTime = 0;

  CChildProcess m_program;  // the program runsync32 waits for
  std::string m_programLine;
  bool m_runSyncAside = false;
  bool m_aside = false;  // what the display was told
  // Programs run started that share the terminal, followed until they end.
  struct SSharingProgram {
    CChildProcess child;
    std::unique_ptr<CFdWatch> watch;  // after the child, so it goes first
  };
  std::vector<std::unique_ptr<SSharingProgram>> m_sharing;
  int m_timeLimitFd = -1;   // timerfd of runsync32's limit, or of its polling without a pidfd
  bool m_pollingProgram = false;
  std::chrono::steady_clock::time_point m_deadline{};
  CSoundPlayer m_sound;
  std::string m_soundPath;
  // Declared after what they watch, so they go first.
  std::unique_ptr<CFdWatch> m_programWatch;
  std::unique_ptr<CFdWatch> m_timeLimitWatch;
  std::unique_ptr<CFdWatch> m_soundWatch;
};
