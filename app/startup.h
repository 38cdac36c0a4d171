// Start-up helpers: the command-line tail made of the arguments after the program name, the
// recognition of the automation and information switches, and the hiding of command-line values
// from the process list. Pure functions but for HideCommandLineValues, which writes argv.
#pragma once

#include <string>
#include <vector>

#include "engine/textspan.h"

std::string CommandLineTail(int argc, const char* const* argv);
// "-Automation", "/Automation", "-Embedding", "/Embedding" in any case.
bool IsAutomationSwitch(const std::string& argument);
std::string UsageText();

// The program's own arguments (after its name) with every command-line value replaced: a value's
// first byte in an argument becomes "xxxxxxxx", its other bytes go. `values` are spans of the
// tail that CommandLineTail makes of these arguments.
std::vector<std::string> MaskedArguments(const std::vector<std::string>& arguments,
                                         const TextSpans& values);
// Overwrites the command-line values in the process's own argument area, so that the process
// list never shows them (a secret passed with -1: stays out of ps).
void HideCommandLineValues(int argc, char** argv, const TextSpans& values);
// ORVEX_1 to ORVEX_5 from the environment (empty when unset).
void EnvironmentValues(std::string (&values)[5]);
