// Request and response records of the pallet-detection daemon, and the
// daemon's numbered arrays. Fields are in wire order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tkm {

// The fields hold 2 + 4 + 1 = 7 bytes, but with four-byte float alignment the struct occupies 12,
// so its memory image is not a packed run of the fields.
struct GetPalletRequest {
  std::uint16_t pallet_type = 0;
  float value = 0.0f;
  std::uint8_t option = 0;
};

// The accessors name six of the 14 slots: the position sits at 2 to 4 and the angles at 11 to 13.
// The other slots are reachable only through values, and changing the order of the array would
// silently change what the accessors return.
struct GetPalletResponse {
  std::array<float, 14> values{};
  float x() const { return values[2]; }
  float y() const { return values[3]; }
  float z() const { return values[4]; }
  float roll() const { return values[11]; }
  float pitch() const { return values[12]; }
  float yaw() const { return values[13]; }
};

struct GetPPDRequest {
  std::uint16_t pallet_type = 0;
  float value0 = 0.0f;
  float value1 = 0.0f;
  std::uint8_t option0 = 0;
  std::uint8_t option1 = 0;
};

struct GetPPDResponse {
  std::array<float, 22> values{};
  // Separate from the std::error_code that Client::GetPPD returns beside this record; it reads 0
  // until it is filled.
  std::int32_t result = 0;
};

// The fourth option follows the floats instead of joining the first three. Grouping the bytes
// together would change the wire order.
struct GetRackRequest {
  std::uint8_t option0 = 0;
  std::uint8_t option1 = 0;
  std::uint8_t option2 = 0;
  std::array<float, 5> values{};
  std::uint8_t option3 = 0;
};

// The flag lies between the floats and the result, so the fields hold 28 + 1 + 4 = 33 bytes while
// alignment normally pads the struct to 36.
struct GetRackResponse {
  std::array<float, 7> values{};
  std::uint8_t flag = 0;
  std::int32_t result = 0;
};

struct VolCheckRequest {
  std::array<float, 6> values{};
  std::uint8_t option = 0;
};

struct VolCheckResponse {
  float value = 0.0f;
  std::int32_t result = 0;
};

// Brace initialisation follows this declaration order, which is also the wire order.
struct SaveExtrinsicsRequest {
  float x = 0.0f, y = 0.0f, z = 0.0f, roll = 0.0f, pitch = 0.0f, yaw = 0.0f;
};

// Depth comes first, so each pose field sits one place later than in SaveExtrinsicsRequest. A
// six-value list written for that type would compile here, but put x into depth and leave yaw at
// 0.
struct ComputeAndSaveExtrinsicsRequest {
  float depth = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f, roll = 0.0f, pitch = 0.0f, yaw = 0.0f;
};

struct ComputeAndSaveExtrinsicsResponse {
  float x = 0.0f, y = 0.0f, z = 0.0f, roll = 0.0f, pitch = 0.0f, yaw = 0.0f;
};

// A single byte precedes the floats: the fields hold 1 + 32 + 4 = 37 bytes, against 40 in memory
// with the usual padding.
struct DLCERequest {
  std::uint8_t option = 0;
  std::array<float, 8> values{};
  std::int32_t param = 0;
};

struct DLCEResponse {
  std::array<float, 10> values{};
  std::int32_t result = 0;
};

// The six elements of the calibration-check array.
struct CalibCheckResponse {
  std::array<float, 6> values{};
};

// The id of a daemon array; T is the element type the array is read in.
template <class T>
struct ArrayId {
  // Explicit, so that a bare number never turns into an id with an element type nobody chose;
  // constexpr lets the table below consist of compile-time constants.
  constexpr explicit ArrayId(std::uint32_t value) : id(value) {}
  std::uint32_t id;
};

// A new array carries only its id, with a zero header and no elements. Nothing in the type ties
// the header's shape to the length of data, so code that changes one must keep the other in step.
template <class T>
struct Array {
  explicit Array(const ArrayId<T>& array_id) : id(array_id) {}
  // Move construction takes over the vector's storage but copies id and header, so the source is
  // left with its old shape and no elements.
  Array(Array&& other) noexcept = default;
  Array& operator=(Array&& other) noexcept = default;
  Array(const Array&) = default;
  Array& operator=(const Array&) = default;
  ~Array() = default;

  ArrayId<T> id;
  // Three shape values, then the element type code (a six-float vector is 6, 1, 1, 5).
  std::array<std::uint32_t, 4> header{};
  // The elements are stored flat whatever the shape; a 6, 1, 1 header goes with six of them.
  std::vector<T> data;
};

// Every array the daemon offers, with the element type it is read in.
// Arrays with a fixed use: 0, 35, 69 and 70 (diagnostics), 23 (calibration
// check), 69 (daemon version: major, minor, patch), 78 (stored calibration).
inline constexpr ArrayId<float> kDiagnosticsArray0{0};
// The numbering has gaps: 7, 8, 9 and 19 have no constant. Client::GetArray deduces T from the
// constant passed, so the type written here decides how the reply's elements are read.
inline constexpr ArrayId<float> kArray1{1};
inline constexpr ArrayId<float> kArray2{2};
inline constexpr ArrayId<float> kArray3{3};
// GetArray is only declared in its header, with extern instantiations for seven element types,
// this one included. An entry of a type outside that set would need its own instantiation.
inline constexpr ArrayId<std::int16_t> kArray4{4};
inline constexpr ArrayId<float> kArray5{5};
inline constexpr ArrayId<float> kArray6{6};
inline constexpr ArrayId<float> kArray10{10};
inline constexpr ArrayId<float> kArray11{11};
inline constexpr ArrayId<float> kArray12{12};
inline constexpr ArrayId<float> kArray13{13};
inline constexpr ArrayId<float> kArray14{14};
inline constexpr ArrayId<float> kArray15{15};
inline constexpr ArrayId<std::uint8_t> kArray16{16};
inline constexpr ArrayId<float> kArray17{17};
inline constexpr ArrayId<float> kArray18{18};
inline constexpr ArrayId<std::uint8_t> kArray20{20};
inline constexpr ArrayId<std::uint8_t> kArray21{21};
inline constexpr ArrayId<float> kArray22{22};
// Six floats are expected from this array, matching the size of CalibCheckResponse.
inline constexpr ArrayId<float> kCalibCheckArray{23};
inline constexpr ArrayId<float> kArray24{24};
inline constexpr ArrayId<float> kArray25{25};
inline constexpr ArrayId<float> kArray26{26};
inline constexpr ArrayId<float> kArray27{27};
inline constexpr ArrayId<float> kArray28{28};
inline constexpr ArrayId<float> kArray29{29};
inline constexpr ArrayId<float> kArray30{30};
inline constexpr ArrayId<float> kArray31{31};
inline constexpr ArrayId<float> kArray32{32};
inline constexpr ArrayId<float> kArray33{33};
inline constexpr ArrayId<float> kArray34{34};
// Diagnostics::SerializeArray has extern instantiations for uint16_t, int32_t and float only,
// which covers the element types of the four diagnostics arrays. Changing the type here must keep
// to that set.
inline constexpr ArrayId<std::uint16_t> kDiagnosticsArray35{35};
inline constexpr ArrayId<float> kArray36{36};
inline constexpr ArrayId<float> kArray37{37};
inline constexpr ArrayId<std::int16_t> kArray38{38};
inline constexpr ArrayId<float> kArray39{39};
inline constexpr ArrayId<float> kArray40{40};
inline constexpr ArrayId<float> kArray41{41};
inline constexpr ArrayId<float> kArray42{42};
inline constexpr ArrayId<float> kArray43{43};
inline constexpr ArrayId<float> kArray44{44};
inline constexpr ArrayId<float> kArray45{45};
inline constexpr ArrayId<float> kArray46{46};
inline constexpr ArrayId<float> kArray47{47};
inline constexpr ArrayId<float> kArray48{48};
inline constexpr ArrayId<float> kArray49{49};
inline constexpr ArrayId<float> kArray50{50};
inline constexpr ArrayId<float> kArray51{51};
inline constexpr ArrayId<float> kArray52{52};
inline constexpr ArrayId<float> kArray53{53};
inline constexpr ArrayId<float> kArray54{54};
inline constexpr ArrayId<float> kArray55{55};
inline constexpr ArrayId<std::uint8_t> kArray56{56};
inline constexpr ArrayId<std::uint8_t> kArray57{57};
inline constexpr ArrayId<std::uint8_t> kArray58{58};
inline constexpr ArrayId<std::uint8_t> kArray59{59};
inline constexpr ArrayId<std::uint8_t> kArray60{60};
inline constexpr ArrayId<float> kArray61{61};
inline constexpr ArrayId<float> kArray62{62};
inline constexpr ArrayId<std::uint8_t> kArray63{63};
inline constexpr ArrayId<float> kArray64{64};
inline constexpr ArrayId<float> kArray65{65};
inline constexpr ArrayId<float> kArray66{66};
inline constexpr ArrayId<float> kArray67{67};
inline constexpr ArrayId<float> kArray68{68};
// The only int32_t entry in the table. It serves both the version triple and the diagnostics, so a
// change of type affects both uses.
inline constexpr ArrayId<std::int32_t> kVersionArray{69};
inline constexpr ArrayId<float> kDiagnosticsArray70{70};
inline constexpr ArrayId<float> kArray71{71};
inline constexpr ArrayId<float> kArray72{72};
inline constexpr ArrayId<float> kArray73{73};
inline constexpr ArrayId<std::uint8_t> kArray74{74};
inline constexpr ArrayId<float> kArray75{75};
inline constexpr ArrayId<float> kArray76{76};
inline constexpr ArrayId<std::uint8_t> kArray77{77};
inline constexpr ArrayId<float> kStoredExtrinsicsArray{78};
inline constexpr ArrayId<float> kArray79{79};
inline constexpr ArrayId<float> kArray80{80};
inline constexpr ArrayId<float> kArray81{81};

}  // namespace tkm
