// Decoding of received frames into the rows of the status lists.
//
// A frame is the data bytes of the last frame stored for the list's
// identifiers (none while no frame has been received). Bytes beyond the end
// of the given data read as 0, so any length is safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <truck/tables/records.h>

namespace truck {

using FrameBytes = std::optional<std::span<const std::uint8_t>>;

// One shown row of a list: its item, the raw value decoded and its text.
struct StatusRow {
  const StatusItem* item;
  std::uint32_t value;
  std::string text;
};

// Contactor state text of a value (one blank for an unknown state).
std::string contactorStateText(std::uint32_t state);

struct GroupedOptions {
  bool tractionList = false;  // the traction amplifier list (option-48 rewind)
  bool option48 = false;      // the truck's option parameter 48 reads 1
  bool modelLetterF = false;  // the truck's model letter is "F"
};

// Grouped decoding: the rows with a name, in order; with no frame every row
// has an empty text.
std::vector<StatusRow> decodeGrouped(std::span<const StatusItem> list, FrameBytes frame,
                                     const GroupedOptions& options = {});

// ------------------------------------------------------------ traction layouts

enum class TractionFrame { Status, Analog, Command, Command2 };

// The identifiers whose last frame a traction list decodes.
std::span<const std::uint32_t> tractionFrameIds(TractionFrame frame);

struct LayoutList {
  std::span<const StatusItem> items;
  TractionFrame frame;
};

// The lists of the traction amplifier list, in order, for the truck type code,
// the model letter and option 48.
std::vector<LayoutList> tractionLayout(std::uint16_t typeCode, std::string_view modelLetter, bool option48);

// ------------------------------------------------------------ AGV controller

// AGV decoding: 24-bit, 16-bit and byte fields advance the read position;
// other masks select bits of the byte at the position without advancing.
std::vector<StatusRow> decodeAgv(std::span<const StatusItem> list, FrameBytes frame);

// Whether the AGV rows are filled: the identifier stored for frame 0x18A is
// non-zero and below 0x1000.
bool agvRowsActive(std::uint32_t storedId);

// Texts of the four status rows labelled by AgvStatusLabels: the error status
// and obstruction flag of the last 0x38A frame, the version from the 0x38A
// frame with byte 7 bit 0 clear and the station from the one with it set.
std::array<std::string, 4> agvStatusTexts(std::uint16_t errorStatus, bool obstruction, FrameBytes versionFrame,
                                          FrameBytes stationFrame);

// ------------------------------------------------------------ steer amplifier

struct SdoReply {
  std::uint32_t value;
  int dataBytes;  // data bytes the reply carries
};
// Reads an object of the steer amplifier; none when the upload failed.
using SdoReader = std::function<std::optional<SdoReply>(std::uint16_t index, std::uint8_t subIndex)>;

class SteerStatusDecoder {
 public:
  struct Result {
    std::vector<StatusRow> rows;  // every row walked, the computed two last
    bool sdoFailed = false;       // the walk stopped at a failed upload
    std::uint32_t channel0 = 0;
    std::uint32_t channel1 = 0;
    std::uint32_t learnedSum = 0;
  };

  // One refresh of a steer list: frame rows from the frame, SDO rows read
  // while the power stage is off (empty while it is on), then the two
  // computed sums from the channels of this refresh.
  Result refresh(std::span<const StatusItem> list, FrameBytes frame, const SdoReader& read);

  // Recomputes the two computed rows of a result with another channel 0.
  void recomputeSums(Result& result, std::span<const StatusItem> list, std::uint32_t channel0) const;

  // The power stage as last seen; counted as on until a frame says otherwise.
  bool powerStageOn() const { return powerStageOn_; }

 private:
  bool powerStageOn_ = true;
};

}  // namespace truck
