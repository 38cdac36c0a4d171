// CCompletion: the move-only token through which a group handler ends the command it was given.
// The run controller issues one with every Dispatch; the handler keeps it for as long as the
// command runs and completes it once: Next() (the command is done), Repeat() (dispatch the same
// command again, as after a PORT reply) or Fail(text) (the text goes into the shared error text,
// then the step fails). The first completion wins; later ones, and any completion of a token the
// controller has invalidated, do nothing. The controller invalidates the outstanding token when an
// error, a cancel or an error label takes over, and calls the owning handler's Abandon before it
// posts its own step, so a late completion of abandoned work can never post a second step.
//
// Dropping a token completes nothing. Tokens are used on the loop thread only; a worker completes
// its command by delivering a task to the loop thread (CWorkerJob::CChannel::Deliver) that
// completes the token there.
//
//   int CMyGroup::Dispatch(const std::string& command, const std::string& argument,
//                          CCompletion done) {
//     if (argument.empty()) {
//       m_errorText->Set("Missing argument");
//       return 0;                       // failed at once: the controller posts the error step
//     }
//     m_done = std::move(done);         // finished later
//     Start(argument);
//     return 1;
//   }
//   void CMyGroup::OnFinished(bool ok) { ok ? m_done.Next() : m_done.Fail("It broke"); }
//   void CMyGroup::Abandon() { StopEverything(); m_done = {}; }
#pragma once

#include <functional>
#include <memory>
#include <string_view>

class CErrorText;
class CGroupHandler;

class CCompletion {
 public:
  CCompletion() = default;
  CCompletion(CCompletion&& other) noexcept = default;
  CCompletion& operator=(CCompletion&& other) noexcept = default;
  CCompletion(const CCompletion&) = delete;
  CCompletion& operator=(const CCompletion&) = delete;

  void Next();
  void Repeat();
  // Writes `text` into the shared error text and fails the step.
  void Fail(std::string_view text);
  // Fails the step with the error text already written.
  void Fail();
  // True while completing it would still post a step.
  bool Pending() const;

  // A token no controller supervises, posting through `post`: for a handler driven on its own
  // (a unit test's fake dialog).
  static CCompletion Direct(std::function<void(int step)> post, CErrorText* errorText);

 private:
  friend class CCompletionSource;
  struct SState;
  explicit CCompletion(std::shared_ptr<SState> state) : m_state(std::move(state)) {}
  bool Claim();
  std::shared_ptr<SState> m_state;
};

// The controller's side: it issues the tokens and invalidates the outstanding one.
class CCompletionSource {
 public:
  // `post` posts a step code (WM_SCRIPT_STEP); `errorText` receives Fail's texts.
  CCompletionSource(std::function<void(int step)> post, CErrorText* errorText);
  ~CCompletionSource();
  CCompletionSource(const CCompletionSource&) = delete;
  CCompletionSource& operator=(const CCompletionSource&) = delete;

  // A new token for a command of `owner`; the previous token, if still pending, is invalidated.
  CCompletion Issue(CGroupHandler* owner);
  // Invalidates the outstanding token. Returns its owner when the token was still pending (its
  // command was at work), else null.
  CGroupHandler* Invalidate();

 private:
  std::function<void(int step)> m_post;
  CErrorText* m_errorText;
  std::shared_ptr<CCompletion::SState> m_outstanding;
};
