#!/usr/bin/env python3
# Sets the boot order of a VM on a vSphere host with pyVmomi, an independent
# vim25 client: its boot options name the disk whose file name ends with
# DISK_FILE. Prints "ok" once the host took it.
# Usage: esxi_boot_order.py PORT CA_FILE USER PASSWORD VM_MOREF DISK_FILE
import ssl
import sys

from pyVim.connect import SmartConnect
from pyVim.task import WaitForTask
from pyVmomi import vim

port, ca, user, password, moref, disk_file = sys.argv[1:7]
ctx = ssl.create_default_context(cafile=ca)
si = SmartConnect(host="127.0.0.1", port=int(port), user=user, pwd=password, sslContext=ctx)
vm = vim.VirtualMachine(moref, si._stub)
keys = [d.key for d in vm.config.hardware.device
        if isinstance(d, vim.vm.device.VirtualDisk) and d.backing.fileName.endswith(disk_file)]
if len(keys) != 1:
    sys.exit("no single disk " + disk_file)
spec = vim.vm.ConfigSpec(bootOptions=vim.vm.BootOptions(
    bootOrder=[vim.vm.BootOptions.BootableCdromDevice(),
               vim.vm.BootOptions.BootableDiskDevice(deviceKey=keys[0])]))
WaitForTask(vm.ReconfigVM_Task(spec))
print("ok", keys[0])
