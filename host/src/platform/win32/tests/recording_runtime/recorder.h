#pragma once
// The recording runtime's log and script. The log is a file of JSON lines, one
// per call the host made or event the runtime raised, written through at
// once so that it survives the process. The script is a file of JSON lines,
// one step each (see runtime.cpp).
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumvane::recording {

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);

// Appends one record to the log named by LUMVANE_RECORDING_LOG.
void record(const nlohmann::json& entry);

// The steps of the script named by LUMVANE_RECORDING_SCRIPT.
std::vector<nlohmann::json> read_script();

nlohmann::json rect_json(const RECT& rect);

}  // namespace lumvane::recording
