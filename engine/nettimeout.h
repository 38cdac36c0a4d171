// The network time-out shared by every network group: its default and the one text a step that
// waited too long on a silent peer fails with. The engine keeps the value; these are pure helpers.
#pragma once

#include <string>

constexpr int kDefaultNetTimeoutSeconds = 300;

// "No answer from HOST:PORT within N seconds".
std::string NoAnswerText(const std::string& host, int port, int seconds);
