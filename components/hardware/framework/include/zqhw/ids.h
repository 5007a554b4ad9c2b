// Values of the standard commands and parameter ids the framework itself handles (the type
// library's zqStdCmdSet and zqParamId), as plain constants for switch statements.
#pragma once

namespace zqhw::cmd {
// Being constexpr, these work as case labels, and two equal values in one switch would not
// compile. The list is neither sorted nor gapless: 47 and 48 stand before 34, and 161, 165 and 170
// to 172 have no name here, so a range test would also take in commands without a constant. In the
// get_first/get_next pairs the second value is the first plus one, as with 163 and 164.
inline constexpr long init = 1, pass_thru_send_string = 2, pass_thru_read_string = 3,
                      pass_thru_send_binary = 4, pass_thru_get_read_tc = 9, get_firmware_version = 10,
                      i2c_read = 47, i2c_write = 48, detector_ready_for_acquisition = 34,
                      get_first_controller_specific_parameter = 129,
                      get_next_controller_specific_parameter = 130, set_controller_specific_parameter = 131,
                      get_controller_specific_parameter = 132, controller_specific_parameter_supported = 133,
                      diag_get_first_board = 134, diag_get_next_board = 135, diag_get_first_test = 136,
                      diag_get_next_test = 137, diag_start_test = 138, get_first_op_mode = 139,
                      get_next_op_mode = 140, set_operating_mode_value = 141,
                      get_first_supported_input_trigger = 142, get_next_supported_input_trigger = 143,
                      get_first_supported_input_trigger_event = 144,
                      get_next_supported_input_trigger_event = 145,
                      get_first_supported_input_trigger_signal = 146,
                      get_next_supported_input_trigger_signal = 147, enable_input_trigger = 148,
                      disable_input_trigger = 149, disable_all_input_triggers = 150,
                      get_first_supported_output_trigger = 151, get_next_supported_output_trigger = 152,
                      get_first_supported_output_trigger_event = 153,
                      get_next_supported_output_trigger_event = 154,
                      get_first_supported_output_trigger_signal = 155,
                      get_next_supported_output_trigger_signal = 156, enable_output_trigger = 157,
                      disable_output_trigger = 158, disable_all_output_triggers = 159,
                      detector_ccd_read_ref_value = 160, detector_ccd_get_ref_gain = 162,
                      detector_ccd_get_first_ref_gain = 163, detector_ccd_get_next_ref_gain = 164,
                      device_can_set_hardware_address = 166, device_set_hardware_address = 167,
                      device_get_hardware_address = 168, device_hardware_reboot = 169,
                      detector_ccd_set_fit_parameters = 173, has_laser_control = 174, get_laser_enabled = 175,
                      set_laser_enabled = 176, set_laser_property = 177, get_laser_property = 178,
                      has_lamp_control = 179, get_lamp_enabled = 180, set_lamp_enabled = 181,
                      set_lamp_property = 182, get_lamp_property = 183, lamp_fire = 184,
                      device_get_serial_number = 185;
} // namespace zqhw::cmd

namespace zqhw::pid {
// Parameter ids are numbered separately from commands, yet both are plain long, so the compiler
// accepts one in place of the other: 129 is component_interface_ptr here but
// get_first_controller_specific_parameter in cmd. The name detector_ready_for_acquisition exists
// in both namespaces, 34 as a command and 117 as a parameter, so keep the cmd:: or pid::
// qualifier.
inline constexpr long pass_thru_string = 1, pass_thru_char_count = 2, firmware_version = 6, force_init = 7,
                      comm_type = 8, comm_port_num = 9, comm_bRate = 10, comm_databits = 11,
                      comm_paritybits = 12, comm_stopbits = 13, comm_device_name = 14, device_number = 15,
                      gain = 17, binary_data = 87, binary_data_length = 88, device_manufacturer_id = 98,
                      controller_type = 99, diag_board_token = 100, diag_board_string = 101,
                      diag_test_token = 102, diag_test_string = 103, short_description = 106,
                      value_token = 108, parameter_value = 109, parameter_last_set_value = 110,
                      trig_address_token = 111, trig_address_string = 112, trig_event_token = 113,
                      trig_event_string = 114, trig_signal_token = 115, trig_signal_string = 116,
                      detector_ready_for_acquisition = 117, serial_num_string = 118, dev_prefix_string = 119,
                      component_interface_ptr = 129, diag_usb_prod_id = 130;
} // namespace zqhw::pid

namespace zqhw {
// Link types (zqCommType) and controller types (zqControllerType) the framework decides on.
inline constexpr long kCommGpib = 1, kCommSerial = 2, kCommIp = 3, kCommUsb = 4;
// These overlap the link types above: 4 is both kCommUsb and kCtSerialEncoder, so a value means
// something only together with the parameter it came from. Type 5 has no constant here.
inline constexpr long kCtSerialEncoder = 4, kCtLockin = 6, kCtOrvellaCCD = 7, kCtJeti = 8, kCtWendar3 = 9;
// Result codes of the controller interface.
inline constexpr HRESULT kNoController = static_cast<HRESULT>(0x80040201);
// The literal does not fit a signed 32-bit HRESULT, hence the cast; the set top bit makes the
// result negative, so FAILED() is true.
inline constexpr HRESULT kConfirmNotOk = static_cast<HRESULT>(0x80040202);
// FAILED() cannot tell this from kConfirmNotOk; only a comparison with the exact value does.
inline constexpr HRESULT kConfirmError = static_cast<HRESULT>(0x80040203);
// The numbering skips 0x80040204, so do not derive one code from its neighbour.
inline constexpr HRESULT kNoHandshake = static_cast<HRESULT>(0x80040205);
// The top bit is clear, so this is a success code: SUCCEEDED() is true and a caller that checks
// only FAILED() misses the range condition.
inline constexpr HRESULT kWavelengthOutOfRange = 0x40604;
// Also a success code but not zero, so a test for S_OK and a test with SUCCEEDED() give different
// answers.
inline constexpr HRESULT kSlitOutOfRange = 0x40605;
} // namespace zqhw
