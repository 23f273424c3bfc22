// Error codes of the pallet-detection client: the client's own faults
// ("tkm.client") and the status word of the daemon ("tkm.daemon"), and the
// exception the library throws.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tkm {

// Both enumerations reuse the same numbers, so a raw value means nothing without its category:
// -1001 is malformed_header here but unsupported_pallet_type in daemon_error. Zero must stay the
// success value, because std::error_code tests false only for zero.
enum class client_error : std::int32_t {
  ok = 0,
  unknown = -1000,
  malformed_header = -1001,
  malformed_footer = -1002,
  wrong_payload_size = -1004,
  invalid_cmd_id = -1005,
  malformed_payload = -1006,
  incompatible_daemon = -1007,
};

// The failure values run without a gap from -1000 to -1042.
enum class daemon_error : std::int32_t {
  ok = 0,
  unknown = -1000,
  unsupported_pallet_type = -1001,
  file_descriptor_io = -1002,
  yaml_parse = -1003,
  unexpected_filesystem_layout = -1004,
  unsupported_pixel_type = -1005,
  bad_pallet_dimensions = -1006,
  no_clear_pockets = -1007,
  no_framed_pockets = -1008,
  too_few_pockets = -1009,
  image_out_of_bounds = -1010,
  unexpected_array_shape = -1011,
  pallet_frame_occluded = -1012,
  yaw_out_of_tolerance = -1013,
  insufficient_model_support = -1014,
  h5_io = -1015,
  malformed_header = -1016,
  malformed_footer = -1017,
  unknown_command = -1018,
  image_timeout = -1019,
  invalid_array_id = -1020,
  icp_failed = -1021,
  too_few_frame_pixels = -1022,
  too_few_frame_patches = -1023,
  no_valid_pocket_combination = -1024,
  thread_stopped = -1025,
  denial_of_service = -1026,
  not_implemented = -1027,
  unknown_horizontal_drop = -1028,
  unknown_vertical_drop = -1029,
  invalid_camera_position = -1030,
  no_data = -1031,
  no_rack_upright_or_beam = -1032,
  no_horizontal_beam = -1033,
  plane_fit_failed = -1034,
  no_floor = -1035,
  too_few_sides = -1036,
  too_few_corners = -1037,
  too_few_stringers = -1038,
  center_stringer_gap = -1039,
  obstacle_in_drop_volume = -1040,
  composed_pallet_y_out_of_bounds = -1041,
  composed_pallet_stringer_out_of_bounds = -1042,
};

// Standard categories compare by address, so two codes are equal only if they refer to the same
// category object as well as the same value.
class client_category_impl : public std::error_category {
 public:
  const char* name() const noexcept override;
  // Takes a plain int, so a number outside the enumeration can arrive here too.
  std::string message(int code) const override;
};

class daemon_category_impl : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};

// A std::error_code keeps a pointer to its category, so the returned object must outlive every
// code made from it.
const std::error_category& client_category();
const std::error_category& daemon_category();

// Found by argument-dependent lookup when an enumerator is converted to std::error_code, so these
// overloads must stay in the namespace of the enumerations.
std::error_code make_error_code(client_error e);
std::error_code make_error_code(daemon_error e);
std::error_condition make_error_condition(client_error e);
std::error_condition make_error_condition(daemon_error e);

// The text is "<category name>: <message>" when built from a code; the
// exception keeps no code of its own.
class client_exception : public std::runtime_error {
 public:
  explicit client_exception(const char* what);
  explicit client_exception(const std::error_code& ec);
  // Declaring the copy operations suppresses the implicit moves, so an rvalue is copied too.
  client_exception(const client_exception& other);
  client_exception& operator=(const client_exception& other);
  ~client_exception() override;
};

}  // namespace tkm

// Enables the implicit conversion to std::error_code, for example in a comparison with
// client_error::malformed_header; it must be visible before the first such use.
template <>
struct std::is_error_code_enum<tkm::client_error> : std::true_type {};
template <>
struct std::is_error_code_enum<tkm::daemon_error> : std::true_type {};
