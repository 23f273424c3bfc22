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
  dux_esxi_listing_bench 47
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
