// libFuzzer entry point over the status frame decoders: the first byte picks
// the options, the rest is the frame handed to every list.
#include <cstddef>
#include <cstdint>
#include <span>

#include <truck/tables/status.h>
#include <truck/tables/status_lists.h>

using namespace truck;

// Drives the grouped, AGV and steering decoders with one fuzz input and checks no results, so only
// a crash or a sanitizer report counts. An input of one byte gives an empty frame, which the
// decoders must also accept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  // Bits 1 and 2 are used again below to choose the layout, so the options and the lists agree.
  const GroupedOptions options{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
  for (std::uint16_t type : {0x9040, 0x9059, 0x905D, 0x9044, 0x9100})
    for (const auto& list : tractionLayout(type, (flags & 4) ? "F" : "", (flags & 2) != 0))
      decodeGrouped(list.items, frame, options);
  decodeGrouped(defs::PimItems, frame, options);
  decodeGrouped(defs::TimItems, frame, options);
  decodeGrouped(defs::TimOutputItems, frame, options);
  decodeAgv(defs::AgvCommandItems, frame);
  decodeAgv(defs::AgvRateItems, frame);
  decodeAgv(defs::AgvFeedbackItems, frame);
  decodeAgv(defs::AgvTruckInfoItems, frame);
  agvStatusTexts(0, (flags & 8) != 0, frame, frame);
  SteerStatusDecoder steer;
  const SdoReader reader = [&](std::uint16_t, std::uint8_t sub) -> std::optional<SdoReply> {
    // Replies come from the frame itself, which keeps a run repeatable; a frame too short for the
    // chosen byte acts as a failed upload.
    if (frame.size() <= sub % 8) return std::nullopt;
    return SdoReply{frame[sub % 8] * 0x01010101u, frame[sub % 8] % 5};
  };
  // The second pass starts from the state the first one left in the decoder.
  for (int i = 0; i < 2; ++i) {
    auto result = steer.refresh(defs::SteerStatusItems, frame, reader);
    steer.recomputeSums(result, defs::SteerStatusItems, flags);
    steer.refresh(defs::SteerStatusItemsShort, frame, reader);
  }
  return 0;
}
