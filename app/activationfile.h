// The D-Bus activation file that lets a client's first call start the automation server:
// $XDG_DATA_HOME/dbus-1/services/Orvex.Application.service naming this program by its absolute
// path. Written on every stand-alone start, only when its text changed; it owns nothing and a
// failure to write it is ignored (the server can still be started by hand).
#pragma once

#include <string>

// The file's text for the program at `program` (an absolute path).
std::string ActivationFileText(const std::string& program);
// Where the file goes: $XDG_DATA_HOME (when absolute), else $HOME/.local/share; empty when
// neither is known.
std::string ActivationFilePath();
// Writes the file for the running program when its text differs; returns whether it now holds
// that text.
bool WriteActivationFile();
