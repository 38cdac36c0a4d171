// CLogTagScope: while it lives, the log lines this thread writes carry `group`'s tag instead of the
// current group's, so a handler answering a notice of its own connection while another group's
// command runs still logs under its own name. A stack object on the loop thread; it owns nothing.
#pragma once

class CLogTagScope {
 public:
  explicit CLogTagScope(int group);
  ~CLogTagScope();
  CLogTagScope(const CLogTagScope&) = delete;
  CLogTagScope& operator=(const CLogTagScope&) = delete;

  // The group whose tag this thread's lines carry now; 0 when no scope is open.
  static int Group();

 private:
  int m_previous;
};
