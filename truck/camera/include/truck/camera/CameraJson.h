// The members of the camera's JSON configuration that the dialogs read and
// write. The reads throw a standard exception (the JSON library's) when a
// member is missing or not a string.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

// "ifm3d" / "_" / "SWVersion" / "OEM_Software".
std::string CameraSoftwareVersion(const nlohmann::json& doc);
// "ifm3d" / "Device" / "CANopenNodeID" and "CANopenBitRate".
std::pair<std::string, std::string> CameraCanSettings(const nlohmann::json& doc);
// Sets both, creating the members that do not exist.
void SetCameraCanSettings(nlohmann::json& doc, const std::string& nodeId, const std::string& bitRate);
