// Any bytes as the camera's JSON configuration (the members the dialogs
// read) and as a model file validated against the fixture schema and walked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <truck/camera/CameraJson.h>
#include <truck/camera/IFMCalibrationDlg.h>
#include <truck/camera/ModelFileList.h>
#include <truck/tables/globals.h>

namespace fs = std::filesystem;

namespace {

// A program folder of its own, removed when the process ends.
struct FuzzFolder {
  fs::path dir;
  ~FuzzFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& Folder() {
  static const FuzzFolder root{[] {
    fs::path dir = fs::temp_directory_path() / ("camera_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(dir / "ModelIFM");
    fs::copy_file(TRUCKCAMERA_SCHEMA, dir / "ModelIFM" / "IFMtest.xsd", fs::copy_options::overwrite_existing);
    g_ProgramFolder = dir.string();
    return dir;
  }()};
  return root.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_discarded()) {
    try {
      (void)CameraSoftwareVersion(doc);
    } catch (const std::exception&) {
    }
    try {
      (void)CameraCanSettings(doc);
    } catch (const std::exception&) {
    }
    nlohmann::json copy = doc;
    try {
      SetCameraCanSettings(copy, "1", "2");
      if (CameraCanSettings(copy) != std::make_pair(std::string("1"), std::string("2"))) __builtin_trap();
    } catch (const std::exception&) {
      // Not an object at "ifm3d" or "Device": the dialog reports the library's text.
    }
  }

  const fs::path file = Folder() / "ModelIFM" / "IFMfuzz.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  for (ModelDialogKind kind : {ModelDialogKind::Calibration, ModelDialogKind::Configuration}) {
    ModelFileList list(kind);
    list.m_ask = [](const CString&, UINT) { return IDNO; };
    list.ReadFile(file.wstring());
    for (const ModelFile& record : list.m_records)
      for (const ModelElement& e : record.elements) {
        (void)ReadCameraPose(record, e.attributeValue);
        ModelFileList::ReadBlock(record, "Camera", e.attributeValue, {"NodeID", "BaudRate", "HeightMax"},
                                 [](const ModelElement&) {});
      }
  }
  return 0;
}
