#!/usr/bin/env python3
# Reads the inventory of a vSphere host with pyVmomi, an independent vim25
# client, and prints it as JSON: hosts, datastores, networks and VMs with
# their controllers, disks and network adapters.
# Usage: esxi_inventory.py PORT CA_FILE USER PASSWORD
import json
import ssl
import sys

from pyVim.connect import SmartConnect, Disconnect
from pyVmomi import vim

port, ca, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ctx = ssl.create_default_context(cafile=ca)
si = SmartConnect(host="127.0.0.1", port=port, user=user, pwd=password, sslContext=ctx)
content = si.RetrieveContent()
out = {"hosts": [], "datastores": [], "networks": [], "vms": {}, "guests": 0}
for dc in content.rootFolder.childEntity:
    for cr in dc.hostFolder.childEntity:
        for host in cr.host:
            cfg = host.summary.config
            if not out["guests"]:
                browser = cr.environmentBrowser
                keys = browser.QueryConfigOptionDescriptor()
                if keys:
                    option = browser.QueryConfigOption(key=keys[-1].key)
                    out["guests"] = len(set((g.family, g.fullName) for g in option.guestOSDescriptor))
            out["hosts"].append({"name": cfg.name, "port": cfg.port, "version": cfg.product.version,
                                 "fullName": cfg.product.fullName})
            for ds in host.datastore:
                out["datastores"].append({"name": ds.info.name, "free": ds.info.freeSpace, "value": ds._moId,
                                          "url": ds.info.url})
            for net in host.network:
                out["networks"].append({"name": net.name, "value": net._moId})
            for vm in host.vm:
                c = vm.config
                ctrls, disks, nics = [], [], []
                # A controller's devices: its own list and the disks that
                # name it as their controller.
                def attached(ctrl):
                    keys = set(ctrl.device)
                    keys.update(x.key for x in c.hardware.device
                                if isinstance(x, vim.vm.device.VirtualDisk) and x.controllerKey == ctrl.key)
                    return sorted(keys)
                for d in c.hardware.device:
                    if isinstance(d, vim.vm.device.VirtualIDEController):
                        ctrls.append({"kind": "ide", "bus": d.busNumber, "devices": attached(d)})
                    elif isinstance(d, (vim.vm.device.VirtualSCSIController, vim.vm.device.VirtualAHCIController,
                                        vim.vm.device.VirtualNVMEController)):
                        ctrls.append({"kind": type(d).__name__.split(".")[-1], "devices": attached(d)})
                    elif isinstance(d, vim.vm.device.VirtualDisk):
                        disks.append({"key": d.key, "capacity": d.capacityInBytes or d.capacityInKB * 1024,
                                      "path": d.backing.fileName, "unit": d.unitNumber})
                    elif isinstance(d, vim.vm.device.VirtualEthernetCard):
                        nics.append({"name": d.backing.deviceName})
                out["vms"][vm._moId] = {"name": c.name, "cpu": c.hardware.numCPU, "memory": c.hardware.memoryMB,
                                        "guestId": c.guestId, "vmx": c.files.vmPathName,
                                        "poweredOn": vm.runtime.powerState == "poweredOn",
                                        "controllers": ctrls, "disks": disks, "nics": nics}
Disconnect(si)
print(json.dumps(out))
