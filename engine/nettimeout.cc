#include "engine/nettimeout.h"

#include "engine/errortext.h"

std::string NoAnswerText(const std::string& host, int port, int seconds) {
  return StringFormat("No answer from %s:%d within %d seconds", host.c_str(), port, seconds);
}
