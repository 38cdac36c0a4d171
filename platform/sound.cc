/*
 * Decodes a sound file in blocks and writes them to the default ALSA device, either on the calling
 * thread or on a worker. PlaySoundFile opens both ends and picks a sample type, then Pump moves
 * the frames until the file ends, the device fails or the stop flag is set. CSoundPlayer wraps
 * this in a thread: the worker stores the result text and then signals the eventfd, and Finish
 * joins it before reading that text, so m_result needs no lock.
 */
#include "platform/sound.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// ALSA prints its own complaints on standard error, where the progress panel lives.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct SSndFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
struct SPcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

// The sample format ALSA is given: the file's own width where it has one, so the device
// receives the very samples the file holds.
enum class ESampleKind { kShort, kInt, kFloat };

// The mask strips the container type and leaves the sample encoding. libsndfile scales 24-bit
// samples to the full int range, so 0x123456 is read as 0x12345600. Encodings not listed, such as
// 8-bit and compressed ones, are read as 16-bit.
ESampleKind KindOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return ESampleKind::kInt;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return ESampleKind::kFloat;
    default:
      return ESampleKind::kShort;
  }
}

// Must agree with the Pump instance chosen in PlaySoundFile, or the device would misread the
// buffer.
snd_pcm_format_t AlsaFormat(ESampleKind kind) {
  switch (kind) {
    case ESampleKind::kInt:
      return SND_PCM_FORMAT_S32;
    case ESampleKind::kFloat:
      return SND_PCM_FORMAT_FLOAT;
    default:
      return SND_PCM_FORMAT_S16;
  }
}

template <class T>
sf_count_t ReadFrames(SNDFILE* file, T* data, sf_count_t frames);
template <>
sf_count_t ReadFrames<short>(SNDFILE* file, short* data, sf_count_t frames) {
  return sf_readf_short(file, data, frames);
}
template <>
sf_count_t ReadFrames<int>(SNDFILE* file, int* data, sf_count_t frames) {
  return sf_readf_int(file, data, frames);
}
template <>
sf_count_t ReadFrames<float>(SNDFILE* file, float* data, sf_count_t frames) {
  return sf_readf_float(file, data, frames);
}

// Returns an empty string at the end of the file, otherwise the reason it ended. Counts are in
// frames, one sample per channel, so a stereo block of 1024 frames needs 2048 elements.
template <class T>
std::string Pump(SNDFILE* file, snd_pcm_t* pcm, int channels, const std::atomic<bool>& stop) {
  constexpr sf_count_t kFrames = 1024;
  std::vector<T> buffer(static_cast<std::size_t>(kFrames) * static_cast<std::size_t>(channels));
  for (;;) {
    if (stop) {
      // Dropping discards what the device still has queued, so a stop is not held up by sound
      // already written.
      snd_pcm_drop(pcm);
      return "stopped";
    }
    sf_count_t got = ReadFrames<T>(file, buffer.data(), kFrames);
    if (got <= 0) break;
    const T* at = buffer.data();
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(got);
    while (left > 0) {
      if (stop) {
        snd_pcm_drop(pcm);
        return "stopped";
      }
      snd_pcm_sframes_t written = snd_pcm_writei(pcm, at, left);
      if (written < 0) {
        // Recovers from an underrun or a suspend. The position has not moved, so the same frames
        // are offered again.
        written = snd_pcm_recover(pcm, static_cast<int>(written), 1);
        if (written < 0) return std::string("device write failed: ") + snd_strerror(static_cast<int>(written));
        continue;
      }
      // If a stereo write takes 600 of 1024 frames, 424 are left and the pointer moves on by 1200
      // samples.
      left -= static_cast<snd_pcm_uframes_t>(written);
      at += static_cast<std::size_t>(written) * static_cast<std::size_t>(channels);
    }
  }
  snd_pcm_drain(pcm);
  return std::string();
}

}  // namespace

std::string PlaySoundFile(const std::string& path, const std::atomic<bool>& stop) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SSndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  // With no handle after a failed open, the null argument asks libsndfile for the error of that
  // open.
  if (!file) return std::string("cannot read the sound file: ") + sf_strerror(nullptr);
  if (info.channels <= 0 || info.samplerate <= 0) return "the sound file holds no samples";

  snd_lib_error_set_handler(QuietAlsa);
  snd_pcm_t* raw = nullptr;
  int rc = snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) return std::string("no sound device: ") + snd_strerror(rc);
  // From here each return closes the device, and does so before the file, in reverse order of
  // declaration.
  std::unique_ptr<snd_pcm_t, SPcmCloser> pcm(raw);

  ESampleKind kind = KindOf(info.format);
  // A short latency keeps a cancel from waiting long for the drain.
  rc = snd_pcm_set_params(pcm.get(), AlsaFormat(kind), SND_PCM_ACCESS_RW_INTERLEAVED,
                          static_cast<unsigned>(info.channels),
                          static_cast<unsigned>(info.samplerate), 1, 200000);
  // The resample argument of 1 lets ALSA convert the rate in software, so a differing device rate
  // need not end here.
  if (rc < 0) return std::string("the sound device refused the format: ") + snd_strerror(rc);
  switch (kind) {
    case ESampleKind::kInt:
      return Pump<int>(file.get(), pcm.get(), info.channels, stop);
    case ESampleKind::kFloat:
      return Pump<float>(file.get(), pcm.get(), info.channels, stop);
    default:
      return Pump<short>(file.get(), pcm.get(), info.channels, stop);
  }
}

// The flag is set before the join, which would otherwise last for the rest of the sound. The
// descriptor is closed last because the worker writes to it.
CSoundPlayer::~CSoundPlayer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_doneFd >= 0) ::close(m_doneFd);
}

bool CSoundPlayer::Start(const std::string& path) {
  // Assigning over a joinable std::thread ends the process, so the earlier worker is joined first.
  // This also clears its signal from the eventfd, which is kept for the next playback.
  if (m_thread.joinable()) Finish();
  if (m_doneFd < 0) m_doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_doneFd < 0) {
    m_result = "no event descriptor for the sound worker";
    return false;
  }
  // Both are reset before the thread exists; afterwards m_result belongs to the worker until it is
  // joined.
  m_stop = false;
  m_result.clear();
  try {
    // The path is captured by value because the caller's string may be gone before the worker
    // reads it.
    m_thread = std::thread([this, path] {
      m_result = PlaySoundFile(path, m_stop);
      std::uint64_t one = 1;
      ssize_t ignored = ::write(m_doneFd, &one, sizeof one);
      (void)ignored;
    });
  } catch (const std::system_error&) {
    m_result = "no thread for the sound worker";
    return false;
  }
  return true;
}

std::string CSoundPlayer::Finish() {
  if (m_thread.joinable()) m_thread.join();
  if (m_doneFd >= 0) {
    // Reading resets the counter, so the descriptor becomes readable again only for the next
    // playback. It is non-blocking, so a call with no signal pending returns at once.
    std::uint64_t count = 0;
    ssize_t ignored = ::read(m_doneFd, &count, sizeof count);
    (void)ignored;
  }
  return m_result;
}
