#include <truck/tables/status.h>

#include <truck/tables/status_lists.h>
#include <truck/tables/text.h>

namespace truck {

namespace {

// Bytes past the end read as 0, so a short frame still yields a row for each named item. The frame
// itself must be present, which callers test first.
std::uint32_t byteAt(const FrameBytes& frame, std::size_t pos) { return pos < frame->size() ? (*frame)[pos] : 0u; }

std::uint32_t wordLe(const FrameBytes& frame, std::size_t pos) {
  return byteAt(frame, pos) | (byteAt(frame, pos + 1) << 8);
}

int lowestBit(std::uint32_t mask) {
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1u << bit)) return bit;
  // An empty mask gives 0, which keeps the caller's shift valid.
  return 0;
}

// value / scale; an angle in 1/182 degree above 180 wraps to a negative one.
double scaled(double raw, float scale) {
  double r = raw / scale;
  // Raw 49140 at 182 per degree is 270 and becomes -90. The test is on the exact scale, so other
  // units are never wrapped.
  if (scale == 182.0f && r > 180.0) r -= 360.0;
  return r;
}

std::string signed16Text(std::uint32_t value) {
  return std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF)));
}

std::string groupedText(const StatusItem& item, std::uint32_t value, const GroupedOptions& o) {
  const std::string_view format = item.format;
  if (format.empty()) return {};
  // The name is tested before the format, because contactor states are shown as words whatever
  // format the item has.
  if (equalsIgnoreCase(item.name, " Main Contactor")) return contactorStateText(value);
  if (format == "%x") return hexText(value);
  if (format == "%d") return signed16Text(value);
  const std::uint16_t raw = static_cast<std::uint16_t>(value & 0xFFFF);
  double r = scaled(item.isSigned == 1 ? static_cast<double>(static_cast<std::int16_t>(raw)) : raw, item.scale);
  // With this option the pressure is rebased after scaling: a scaled 1.5 becomes 500 psi, while on
  // model F 1500 becomes 500.
  if (o.option48 && equalsIgnoreCase(item.name, " Pressure Transducer (psi)"))
    r = o.modelLetterF ? r - 1000.0 : (r - 1.0) * 1000.0;
  return formatDouble(format, r);
}

void pushShown(std::vector<StatusRow>& rows, const StatusItem& item, std::uint32_t value, std::string text) {
  // An item without a name takes up its bytes in the frame but gets no row, which lets a list skip
  // over unused data.
  if (item.name[0] != '\0') rows.push_back({&item, value, std::move(text)});
}

}  // namespace

std::string contactorStateText(std::uint32_t state) {
  static constexpr const char* kStates[] = {"Open",   "Pre-charge", "Weld check", "Closing delay", "Missing check",
                                            "Closed", "Delay",      "Arc check",  "Open delay",    "Fault"};
  // State 21 shares the text of state 5, and other numbers above 9 show a blank.
  if (state < 10) return kStates[state];
  if (state == 21) return "Closed";
  return " ";
}

std::vector<StatusRow> decodeGrouped(std::span<const StatusItem> list, FrameBytes frame, const GroupedOptions& o) {
  std::vector<StatusRow> rows;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const StatusItem& item = list[i];
    std::uint32_t value = 0;
    if (frame) {
      if (item.mask == 0xFFFF) {
        // Words are low byte first unless the item asks for a swap: bytes 01 02 read as 0x0201, or
        // as 0x0102 when swapped.
        value = item.swapBytes == 1 ? (byteAt(frame, pos) << 8) | byteAt(frame, pos + 1) : wordLe(frame, pos);
        pos += 2;
        // With option 48 the traction list decodes its last word twice.
        if (o.tractionList && o.option48 && pos == 8) pos = 6;
      } else {
        // Any mask other than 0xFFFF consumes one byte, and the whole byte is kept so that the
        // children can pick out their own bits.
        value = byteAt(frame, pos);
        pos += 1;
      }
    }
    pushShown(rows, item, value, frame ? groupedText(item, value, o) : std::string());
    // The count is cut to what is left of the list, so a wrong childCount cannot run past its end.
    const std::size_t children = std::min<std::size_t>(item.childCount, list.size() - 1 - i);
    for (std::size_t k = 1; k <= children; ++k) {
      const StatusItem& bit = list[i + k];
      // Children read the parent's value and do not move the position. The bits are not shifted
      // down: mask 0x04 gives the number 4 with the text "1".
      const std::uint32_t bits = value & bit.mask;
      std::string text;
      if (frame) text = equalsIgnoreCase(bit.name, " Main Contactor") ? contactorStateText(bits) : (bits ? "1" : "0");
      pushShown(rows, bit, bits, std::move(text));
    }
    // Steps over the children just handled; the loop's own increment then moves on to the next
    // parent.
    i += children;
  }
  return rows;
}

// ------------------------------------------------------------ traction layouts

std::span<const std::uint32_t> tractionFrameIds(TractionFrame frame) {
  // The arrays are static because the returned span only points at them and would dangle
  // otherwise.
  static constexpr std::uint32_t kStatus[] = {0x1A6, 0x184, 0x185};
  static constexpr std::uint32_t kAnalog[] = {0x2A6};
  static constexpr std::uint32_t kCommand[] = {0x226, 0x204, 0x205};
  static constexpr std::uint32_t kCommand2[] = {0x326};
  switch (frame) {
    case TractionFrame::Status:
      return kStatus;
    case TractionFrame::Analog:
      return kAnalog;
    case TractionFrame::Command:
      return kCommand;
    case TractionFrame::Command2:
      break;
  }
  return kCommand2;
}

std::vector<LayoutList> tractionLayout(std::uint16_t typeCode, std::string_view modelLetter, bool option48) {
  using F = TractionFrame;
  using namespace defs;
  switch (typeCode) {
    case 0x9040:
    case 0x9041:
    case 0x9154:
    case 0x9155:
      return {{ArmatureStatusItems, F::Status}, {ArmatureCommandItems, F::Command}};
    case 0x9058:
    case 0x9156:
      return {{InterlockStatusItems, F::Status}, {InterlockCommandItems, F::Command}};
    case 0x9059:
    case 0x9157:
      return {{InterlockStatusItems, F::Status},
              {InterlockCommandItems, F::Command},
              {HydraulicCommand2Items, F::Command2}};
    case 0x905D:
    case 0x9171:
      return {{MastStatusItems, F::Status},
              {MastAnalogItems, F::Analog},
              {MastCommandItems, F::Command},
              {MastCommand2Items, F::Command2}};
    default:
      break;
  }
  // Codes 0x9040 and 0x9041 also lie below this limit, so the switch has to pick them out first.
  if (typeCode < 0x9045)
    return {{GateStatusItems, F::Status}, {BrakePotAnalogItems, F::Analog}, {GateCommandItems, F::Command}};
  const bool f = modelLetter == "F";
  // The combined case must precede the two single tests, or an F truck with option 48 would get
  // the height lists.
  if (f && option48)
    return {
        {FSeriesStatusItems, F::Status}, {FSeriesPressureAnalogItems, F::Analog}, {FSeriesCommandItems, F::Command}};
  if (option48) return {{HeightStatusItems, F::Status}, {HeightAnalogItems, F::Analog}, {LbrCommandItems, F::Command}};
  if (f) return {{FSeriesStatusItems, F::Status}, {FSeriesAnalogItems, F::Analog}, {FSeriesCommandItems, F::Command}};
  return {{LbrStatusItems, F::Status}, {BrakePotAnalogItems, F::Analog}, {LbrCommandItems, F::Command}};
}

// ------------------------------------------------------------ AGV controller

std::vector<StatusRow> decodeAgv(std::span<const StatusItem> list, FrameBytes frame) {
  std::vector<StatusRow> rows;
  std::size_t pos = 0;
  for (const StatusItem& item : list) {
    if (!frame) {
      // Without a frame the named rows still appear, with number 0 and no text, so the display
      // keeps its shape.
      pushShown(rows, item, 0, {});
      continue;
    }
    std::uint32_t value = 0;
    bool wide = false;
    if (item.mask == 0xFFFFFF) {
      value = wordLe(frame, pos) | (byteAt(frame, pos + 2) << 16);
      pos += 3;
      // Three-byte numbers are printed in full further down; cut to 16 bits, 70000 would show as
      // 4464.
      wide = true;
    } else if (item.mask == 0xFFFF) {
      value = wordLe(frame, pos);
      pos += 2;
    } else if (item.mask == 0xFF) {
      value = byteAt(frame, pos);
      pos += 1;
    } else {
      // A bit field leaves the position alone so that several can share a byte; an item of mask
      // 0xFF or wider moves it on. Byte 0x08 with mask 0x0C gives 2.
      value = (byteAt(frame, pos) & item.mask) >> lowestBit(item.mask);
    }
    const std::string_view format = item.format;
    std::string text;
    if (format.empty()) {
    } else if (format == "%s") {
      static constexpr const char* kModes[] = {"Manual", "Automatic", "Training"};
      text = value < 3 ? kModes[value] : "";
    } else if (format == "%x") {
      text = hexText(value);
    } else if (format == "%d") {
      text = wide ? std::to_string(value) : signed16Text(value);
    } else {
      text = formatDouble(format, scaled(value, item.scale));
    }
    pushShown(rows, item, value, std::move(text));
  }
  return rows;
}

bool agvRowsActive(std::uint32_t storedId) { return storedId != 0 && storedId < 0x1000; }

std::array<std::string, 4> agvStatusTexts(std::uint16_t errorStatus, bool obstruction, FrameBytes versionFrame,
                                          FrameBytes stationFrame) {
  std::array<std::string, 4> out;
  out[0] = std::to_string(errorStatus);
  out[1] = obstruction ? "1" : "0";
  if (versionFrame)
    out[2] = std::to_string(byteAt(versionFrame, 4)) + "." + std::to_string(byteAt(versionFrame, 5)) + "." +
             std::to_string(byteAt(versionFrame, 6));
  if (stationFrame) {
    double station = 0;
    // Five bytes, highest first, exceed 32 bits, and a double holds them exactly. Bytes 0 0 0 1 2
    // give 258.
    for (std::size_t b = 2; b <= 6; ++b) station = station * 256.0 + byteAt(stationFrame, b);
    out[3] = formatDouble("%.0f", station);
  }
  return out;
}

// ------------------------------------------------------------ steer amplifier

namespace {

std::string sdoText(const StatusItem& item, std::uint32_t value) {
  const std::string_view format = item.format;
  if (format == "%x") return hexText(value);
  if (format == "%d") return std::to_string(static_cast<std::int32_t>(value));
  return formatDouble(format, value / static_cast<double>(item.scale));
}

// The last two items of the list are the sum and its deviation from the learned sum. Their rows
// are found by item address, so rows and list must belong together; if they are not there yet,
// both are appended.
void setSums(std::vector<StatusRow>& rows, std::span<const StatusItem> list, bool powerOn, std::uint32_t ch0,
             std::uint32_t ch1, std::uint32_t learned) {
  if (list.size() < 2) return;
  const StatusItem& sum = list[list.size() - 2];
  const StatusItem& dev = list[list.size() - 1];
  std::string sumText, devText;
  // Both texts stay empty while the power stage is on, since the channels are not read then.
  if (!powerOn) {
    sumText = formatDouble(sum.format, (static_cast<double>(ch0) + ch1) / sum.scale);
    // Going through double lets the result fall below zero instead of wrapping: learned 500 with
    // channels 300 and 250 gives -50 before scaling.
    devText = formatDouble(dev.format, (static_cast<double>(learned) - ch1 - ch0) / dev.scale);
  }
  bool found = false;
  for (auto& row : rows) {
    if (row.item == &sum) {
      row.text = sumText;
      found = true;
    }
    if (row.item == &dev) row.text = devText;
  }
  if (!found) {
    rows.push_back({&sum, 0, sumText});
    rows.push_back({&dev, 0, devText});
  }
}

}  // namespace

SteerStatusDecoder::Result SteerStatusDecoder::refresh(std::span<const StatusItem> list, FrameBytes frame,
                                                       const SdoReader& read) {
  Result result;
  // The two closing items are computed by setSums and have no data of their own, so the walk stops
  // before them.
  const std::size_t walked = list.size() >= 2 ? list.size() - 2 : 0;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < walked; ++i) {
    const StatusItem& item = list[i];
    std::uint32_t value = 0;
    std::string text;
    // Object index 0 marks an item taken from the frame; the others are fetched one at a time
    // through the reader.
    if (item.objectIndex == 0) {
      if (frame) {
        value = wordLe(frame, pos);
        pos += 2;
        text = std::string_view(item.format) == "%x" ? hexText(value)
                                                     : formatDouble(item.format, scaled(value, item.scale));
      }
      result.rows.push_back({&item, value, std::move(text)});
      const std::size_t children = std::min<std::size_t>(item.childCount, walked - 1 - i);
      for (std::size_t k = 1; k <= children; ++k) {
        const StatusItem& bit = list[i + k];
        const std::uint32_t bits = value & bit.mask;
        // The flag takes effect from the next item on, so this bit has to stand in the list before
        // the items that are read by request. Without a frame the flag of the last call stays in
        // force.
        if (frame && std::string_view(bit.name) == "    Power stage enabled") powerStageOn_ = bits != 0;
        result.rows.push_back({&bit, bits, frame ? (bits ? "1" : "0") : ""});
      }
      i += children;
    } else if (powerStageOn_) {
      // No request is sent while the stage is on; the row appears without text.
      result.rows.push_back({&item, 0, {}});
    } else {
      const auto reply = read ? read(item.objectIndex, item.subIndex) : std::nullopt;
      if (!reply) {
        // One failed request, or a missing reader, ends the refresh. The caller gets the rows so
        // far, without the sum rows.
        result.sdoFailed = true;
        return result;
      }
      value = reply->value;
      if (reply->dataBytes == 2) {
        const auto w = static_cast<std::uint16_t>(value & 0xFFFF);
        // Restores the sign of a two-byte answer: 0xFFFE becomes -2 for "%d" and stays 65534
        // otherwise.
        value = std::string_view(item.format) == "%d"
                    ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w)))
                    : w;
      }
      result.rows.push_back({&item, value, sdoText(item, value)});
    }
    const std::string_view name = item.name;
    // The channels are kept as raw numbers, because setSums applies its own scale.
    if (name == " Analog channel 0 (volts)") result.channel0 = value;
    if (name == " Analog channel 1 (volts)") result.channel1 = value;
    if (name == " Learned Analog Sum (volts)") result.learnedSum = value;
  }
  setSums(result.rows, list, powerStageOn_, result.channel0, result.channel1, result.learnedSum);
  return result;
}

void SteerStatusDecoder::recomputeSums(Result& result, std::span<const StatusItem> list, std::uint32_t channel0) const {
  result.channel0 = channel0;
  // Reuses the second channel and learned sum of the last refresh and sends no request. The list
  // must be the one passed to that refresh, or the sum rows are not found and are added again.
  setSums(result.rows, list, powerStageOn_, channel0, result.channel1, result.learnedSum);
}

}  // namespace truck
