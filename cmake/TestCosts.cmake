# The tests that take longest, with their seconds in one run of the whole suite
# (15 processors, about five times as many runnable threads as processors).
# CTest starts the costliest first (COST) while it has no figures of its own
# (a fresh build folder, as on CI), so that no long test starts last and
# holds the run's end. The tests that share the OpenSSH peer
# (RESOURCE_LOCK sshd_peer) run one after another: each carries the
# figure of the whole chain, 512 s, so that the chain starts among the first.
set(TOOLS_TEST_COSTS
  truckshell_numericfields_4_test 618
  truckshell_numericfields_test 403
  truckshell_numericfields_3_test 397
  truckbrand_boot_test 367
  truckshell_modulefields_test 313
  truckshell_brandlph_3_test 284
  truckshell_brandlph_test 269
  truckshell_brandlph_2_test 266
  truckshell_brandlph_4_test 256
  truckshell_numericfields_2_test 230
  truckbrand_software_test 208
  truckbrand_boot_bench 188
  truckshell_linkstate_test 172
  truckbrand_setup_test 139
  dux_aws_session_test 138
  truckshell_linkstate_2_test 136
  truckshell_linkstate_3_test 113
  dux_aws_s3_upload_bench 111
  dux_aws_import_test 82
  dux_formats_vmdk_peer_test 78
  truckbrand_client_test 76
  truckshell_test 71
  dux_console_convert_bench 67
  dux_aws_converter_test 60
  truckshell_trialload_test 58
  dux_ovirt_transfer_bench 58
  harness_owner_aws_test 57
  truckpallet_link_test 56
  dux_formats_peer_test 55
  dux_rest_exit_test 53
  suite_shell_frame_cost_bench 51
  suite_trace_player_test 48
  truckmodules_bsm_dialog_test 47
  truckpallet_setup_dlg_test 45
  truckshell_searchpaint_test 44
  suite_signal_dashboard_test 44
  dux_app_disk_order_window_test 43
  dux_app_aws_vbox_test 43
  suite_trace_frame_test 42
  dux_app_vbox_esxi_test 40
  dux_app_virtio_ssh_test 512
  dux_app_azure_proxmox_test 512
  dux_job_proxmox_copy_test 512
  dux_ssh_test 512
  dux_proxmox_ssh_test 512
  dux_ovirt_virtio_test 512
  dux_endpoint_vbox_read_bench 512
  dux_endpoint_proxmox_test 512
  dux_endpoint_proxmox_bench 512
  dux_console_proxmox_bench 512
  dux_console_proxmox_run_test 512
  dux_console_esxi_run_test 512
  dux_console_slots_esxi_test 512
)

# The other tests of 10 s or more, with their seconds in a cold CI run on two
# processors. Without a figure they started in the order they are defined, and
# the long ones of the last folders (the harness's and the build's own checks)
# held the run's end with one or two tests running.
list(APPEND TOOLS_TEST_COSTS
  truckpallet_loaders_test 48
  truckpallet_params_test 30
  build_checks_test 24
  harness_owner_esxi_test 22
  format_check_test 21
  suite_shell_hub_test 20
  dux_job_plain_copy_test 19
  suite_shell_main_frame_test 19
  suite_signal_layouter_test 19
  dux_console_ovirt_run_test 18
  harness_owner_ssh_test 17
  dux_azure_converter_test 16
  dux_endpoint_matrix_test 16
  dux_job_proxmox_test 16
  truckmodules_loader_test 16
  truckshell_rfid_test 16
  dux_console_slots_vbox_test 15
  dux_endpoint_aws_test 15
  vboxbridge_sim_test 15
  dux_job_cloud_sources_test 14
  harness_owner_sim_test 14
  truckcamera_ifm_test 14
  truckpallet_3710_dlg_test 14
  harness_owner_azure_test 13
  dux_formats_qcow2_peer_test 12
  dux_formats_refusals_test 12
  portplug_bench 12
  truckpallet_3700_test 12
  dux_esxi_session_test 11
  dux_job_esxi_test 11
  suite_signal_dashboard_bench 11
  suite_signalview_bench 11
  truckbrand_change_dialogs_test 11
  truckpallet_lrnweight_test 11
  dux_app_convert_window_test 10
  dux_aws_dialog_test 10
)
