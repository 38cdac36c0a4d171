// The one step every download ends with once its file is in place: the line "Saved N bytes to
// /full/path" at the default level and the transfer's outcome for the run record. A free
// function over the engine; it never touches the file.
#pragma once

class CReplaceFile;
class CScriptEngine;

// After a successful Commit of `file`.
void ReportSavedFile(CScriptEngine& engine, const CReplaceFile& file);
