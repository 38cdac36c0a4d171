// Playing a sound file to the default ALSA device: libsndfile decodes, ALSA plays, and the call
// returns once the sound has drained. CSoundPlayer runs one playback on a worker thread and
// signals an eventfd when it is over, so the loop thread never blocks; it owns the thread and
// the descriptor and stops the playback early when destroyed. It never reports failures as
// errors: a missing device or an unreadable file is only described in text.
#pragma once

#include <atomic>
#include <string>
#include <thread>

// Plays the file synchronously; "" when it played, else why not. Stops early once `stop` is set.
std::string PlaySoundFile(const std::string& path, const std::atomic<bool>& stop);

class CSoundPlayer {
 public:
  CSoundPlayer() = default;
  ~CSoundPlayer();
  CSoundPlayer(const CSoundPlayer&) = delete;
  CSoundPlayer& operator=(const CSoundPlayer&) = delete;

  // Starts playing; false (with Finish() giving the reason) when no worker could be started.
  bool Start(const std::string& path);
  // Becomes readable when the playback is over.
  int DoneFd() const { return m_doneFd; }
  bool Busy() const { return m_thread.joinable(); }
  // Waits for the worker (it has signalled, so this does not block long) and gives the
  // reason text of PlaySoundFile.
  std::string Finish();

 private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  int m_doneFd = -1;
  std::string m_result;
};
