/*
 * Token and source share one SState, whose pending flag decides whether a completion may still
 * post. Completing goes through Claim, and invalidating clears the same flag, so a command posts
 * at most one step. The flag has no lock.
 */
#include "engine/completion.h"

#include <utility>

#include "engine/errortext.h"
#include "platform/messages.h"

struct CCompletion::SState {
  bool pending = true;
  CGroupHandler* owner = nullptr;
  // Copies of the source's, so a token that outlives its source stays harmless (never pending).
  std::function<void(int step)> post;
  CErrorText* errorText = nullptr;
};

// Clears the flag before the caller posts, so a completion made from within the post finds nothing
// to claim.
bool CCompletion::Claim() {
  if (!m_state || !m_state->pending) return false;
  m_state->pending = false;
  return true;
}

void CCompletion::Next() {
  if (Claim()) m_state->post(STEP_NEXT);
}

void CCompletion::Repeat() {
  if (Claim()) m_state->post(STEP_REPEAT);
}

void CCompletion::Fail(std::string_view text) {
  // Claimed before the text is written, so a late failure cannot overwrite the error text of a
  // newer step.
  if (!Claim()) return;
  if (m_state->errorText) m_state->errorText->Set(text);
  m_state->post(STEP_ERROR);
}

void CCompletion::Fail() {
  if (Claim()) m_state->post(STEP_ERROR);
}

bool CCompletion::Pending() const { return m_state && m_state->pending; }

CCompletion CCompletion::Direct(std::function<void(int step)> post, CErrorText* errorText) {
  auto state = std::make_shared<SState>();
  state->post = std::move(post);
  state->errorText = errorText;
  return CCompletion(std::move(state));
}

CCompletionSource::CCompletionSource(std::function<void(int step)> post, CErrorText* errorText)
    : m_post(std::move(post)), m_errorText(errorText) {}

CCompletionSource::~CCompletionSource() { Invalidate(); }

CCompletion CCompletionSource::Issue(CGroupHandler* owner) {
  Invalidate();
  m_outstanding = std::make_shared<CCompletion::SState>();
  m_outstanding->owner = owner;
  m_outstanding->post = m_post;
  m_outstanding->errorText = m_errorText;
  return CCompletion(m_outstanding);
}

CGroupHandler* CCompletionSource::Invalidate() {
  if (!m_outstanding) return nullptr;
  std::shared_ptr<CCompletion::SState> state = std::move(m_outstanding);
  m_outstanding.reset();
  // A command that already completed yields null, so its owner is not reported as still at work.
  if (!state->pending) return nullptr;
  state->pending = false;
  return state->owner;
}
