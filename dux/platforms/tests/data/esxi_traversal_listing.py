#!/usr/bin/env python3
# Lists every VM's config, layoutEx and runtime with pyVmomi in one
# traversal (a container view and one property retrieval, paged), and prints
# "EXCHANGES SECONDS VMS" for that listing.
# Usage: esxi_traversal_listing.py PORT CA_FILE USER PASSWORD
import ssl
import sys
import time

from pyVim.connect import SmartConnect, Disconnect
from pyVmomi import vim, vmodl

port, ca, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
si = SmartConnect(host="127.0.0.1", port=port, user=user, pwd=password,
                  sslContext=ssl.create_default_context(cafile=ca))
content = si.RetrieveContent()
start = time.monotonic()
exchanges = 0
view = content.viewManager.CreateContainerView(content.rootFolder, [vim.VirtualMachine], True)
exchanges += 1
spec = vmodl.query.PropertyCollector.FilterSpec(
    objectSet=[vmodl.query.PropertyCollector.ObjectSpec(
        obj=view, skip=True,
        selectSet=[vmodl.query.PropertyCollector.TraversalSpec(name="view", path="view", skip=False,
                                                               type=vim.view.ContainerView)])],
    propSet=[vmodl.query.PropertyCollector.PropertySpec(type=vim.VirtualMachine,
                                                        pathSet=["config", "layoutEx", "runtime"])])
collector = content.propertyCollector
result = collector.RetrievePropertiesEx([spec], vmodl.query.PropertyCollector.RetrieveOptions())
exchanges += 1
count = len(result.objects) if result else 0
while result and result.token:
    result = collector.ContinueRetrievePropertiesEx(result.token)
    exchanges += 1
    count += len(result.objects)
view.DestroyView()
exchanges += 1
print(exchanges, "%.4f" % (time.monotonic() - start), count)
Disconnect(si)
