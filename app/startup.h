// Start-up helpers: the command-line tail made of the arguments after the program name, and
// the recognition of the automation and information switches. Pure functions.
#pragma once

#include <string>

std::string CommandLineTail(int argc, const char* const* argv);
// "-Automation", "/Automation", "-Embedding", "/Embedding" in any case.
bool IsAutomationSwitch(const std::string& argument);
std::string UsageText();
