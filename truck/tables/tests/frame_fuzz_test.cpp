// Random frames of random lengths through every decoder: nothing may read
// outside the frame or crash, whatever the bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "all_lists.h"
#include <truck/tables/status.h>
#include <truck/tables/status_lists.h>

using namespace truck;

// Feeds 20000 generated frames to the grouped, AGV and steering decoders. The steering decoder
// lives outside the loop, so what it remembers from one frame meets the next list and frame. Row
// and text sizes are only summed, to show at the end that something was decoded.
TEST(FrameFuzz, RandomFramesAndLengths) {
  std::mt19937 rng(20261215);
  // Lengths from 0 to 16 cover empty, short and overlong frames around the usual eight bytes.
  std::uniform_int_distribution<int> byte(0, 255), length(0, 16), coin(0, 1);
  std::size_t rows = 0;
  SteerStatusDecoder decoder;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length(rng)));
    for (auto& b : frame) b = static_cast<std::uint8_t>(byte(rng));
    const std::span<const std::uint8_t> data(frame);
    const GroupedOptions options{coin(rng) == 1, coin(rng) == 1, coin(rng) == 1};
    for (const auto list : test::kTractionLists) rows += decodeGrouped(list, data, options).size();
    for (const auto list : test::kModuleLists) rows += decodeGrouped(list, data, options).size();
    for (const auto list : test::kAgvLists) rows += decodeAgv(list, data).size();
    rows +=
        agvStatusTexts(static_cast<std::uint16_t>(byte(rng) << 8 | byte(rng)), coin(rng) == 1, data, data)[3].size();
    const SdoReader reader = [&](std::uint16_t, std::uint8_t) -> std::optional<SdoReply> {
      // Two coins must both show 0, so about one upload in four fails.
      if (coin(rng) == 0 && coin(rng) == 0) return std::nullopt;
      return SdoReply{static_cast<std::uint32_t>(rng()), byte(rng) % 5};
    };
    for (const auto list : test::kSteerLists) {
      // About half the calls pass no frame, which makes the decoder fall back on its remembered
      // state.
      auto result = decoder.refresh(list, coin(rng) ? FrameBytes(data) : std::nullopt, reader);
      decoder.recomputeSums(result, list, static_cast<std::uint32_t>(rng()));
      rows += result.rows.size();
    }
  }
  EXPECT_GT(rows, 0u);
}
