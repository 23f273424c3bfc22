/*
 * Reads and sets single fields in the camera's JSON document. The readers use at(), so a missing
 * key throws; the setter uses operator[], which creates missing levels and leaves other fields
 * alone.
 */
#include <truck/camera/CameraJson.h>

std::string CameraSoftwareVersion(const nlohmann::json& doc) {
  return doc.at("ifm3d").at("_").at("SWVersion").at("OEM_Software").get<std::string>();
}

std::pair<std::string, std::string> CameraCanSettings(const nlohmann::json& doc) {
  const nlohmann::json& device = doc.at("ifm3d").at("Device");
  return {device.at("CANopenNodeID").get<std::string>(), device.at("CANopenBitRate").get<std::string>()};
}

void SetCameraCanSettings(nlohmann::json& doc, const std::string& nodeId, const std::string& bitRate) {
  nlohmann::json& device = doc["ifm3d"]["Device"];
  device["CANopenNodeID"] = nodeId;
  device["CANopenBitRate"] = bitRate;
}
