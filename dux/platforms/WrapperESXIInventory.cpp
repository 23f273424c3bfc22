// The inventory of the ESXi session: hosts, datastores, networks, VMs with
// their hardware, and the datastore browser. Every step reads one property
// of one object.
#include "dux/platforms/WrapperESXI.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include "dux/platforms/vim25/VimBindingProxy.h"
#include "soapH.h"

using VMConverter::FromUtf8;

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

// Tests nothing itself. Callers first establish, with IsValidResponse or by hand as in
// getDatastoreInfo, that the reply holds one object with one property.
xsd__anyType* onlyValue(const _ns1__RetrievePropertiesExResponse& r)
{
    return r.returnval->objects[0]->propSet[0]->val;
}

// The controller kind of a device type (Part of the session's fixed table).
int controllerKind(int type)
{
    // The codes 1 to 3 are those newController turns back into the same device types. LSI Logic
    // SAS, AHCI and NVMe share 0, and IDE does not come through here: getVMList gives it 4
    // directly.
    switch (type) {
    case SOAP_TYPE_ns1__ParaVirtualSCSIController: return 3;
    case SOAP_TYPE_ns1__VirtualBusLogicController: return 2;
    case SOAP_TYPE_ns1__VirtualLsiLogicController: return 1;
    default: return 0;
    }
}

} // namespace

// True for the controllers that take bus keys from 2 on, in the listing and
// in addDisk alike.
bool esxiNumberedController(int type)
{
    // Compares exact runtime types. Adding or dropping one renumbers the controllers that follow
    // it in a machine's device list, so an index kept from an earlier listing would then name
    // another controller in addDisk.
    switch (type) {
    case SOAP_TYPE_ns1__VirtualLsiLogicController:
    case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
    case SOAP_TYPE_ns1__ParaVirtualSCSIController:
    case SOAP_TYPE_ns1__VirtualAHCIController:
    case SOAP_TYPE_ns1__VirtualNVMEController:
    case SOAP_TYPE_ns1__VirtualBusLogicController: return true;
    default: return false;
    }
}

// Reads a single property and checks its type, so that callers can cast value without a test of
// their own. value is null on failure. failLine is used as a format and needs one integer
// placeholder, while shapeLine is printed as plain text. shapeIsWarning changes the log level
// alone; the call still returns kFail.
uint32_t WrapperESXI::readOne(const MorPair& mor, const std::string& path, int typeId, xsd__anyType*& value,
                              const char* failLine, const char* shapeLine, bool shapeIsWarning)
{
    value = nullptr;
    _ns1__RetrievePropertiesExResponse r;
    uint32_t rc = RetrievePropertiesEx(newMor(mor), {path}, r);
    if (rc != 0) {
        DUX_LOG_ERROR(failLine, int(rc));
        return rc;
    }
    if (!IsValidResponse(r, typeId)) {
        if (shapeIsWarning)
            DUX_LOG_WARNING("%s", shapeLine);
        else
            DUX_LOG_ERROR("%s", shapeLine);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return kFail;
    }
    value = onlyValue(r);
    return 0;
}

// Appends to out without clearing it, so a caller that wants one object's list passes an empty
// vector. Null references are dropped, an empty array adds nothing and returns 0, and a failed
// read leaves out as it was.
uint32_t WrapperESXI::readArray(const MorPair& mor, const std::string& path, std::vector<MorPair>& out,
                                const char* failLine, const char* shapeLine)
{
    xsd__anyType* v = nullptr;
    uint32_t rc = readOne(mor, path, SOAP_TYPE_ns1__ArrayOfManagedObjectReference, v, failLine, shapeLine);
    if (rc != 0)
        return rc;
    for (auto* m : static_cast<ns1__ArrayOfManagedObjectReference*>(v)->ManagedObjectReference)
        if (m)
            out.push_back(pairOf(m));
    return 0;
}

// The first step of the walk in forEachHost. It takes the direct children of the root folder as
// the datacenters and does not descend into nested folders.
uint32_t WrapperESXI::getArrayMorDatacenter(std::vector<MorPair>& out)
{
    if (!m_pServiceContent) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getArrayMorDatacenter: m_pServiceContent is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    return readArray(pairOf(m_pServiceContent->rootFolder), "childEntity", out,
                     "ERROR: WrapperESXI::getArrayMorDatacenter: RetrievePropertiesEx childEntity fail - %d",
                     "ERROR: WrapperESXI::getArrayMorDatacenter: IsValidResponse childEntity false");
}

// Needs two reads, because a datacenter names its host folder and the folder in turn lists the
// compute resources. A failure of either ends the call with out unchanged.
uint32_t WrapperESXI::getArrayMorComputeResource(const MorPair& datacenter, std::vector<MorPair>& out)
{
    xsd__anyType* v = nullptr;
    uint32_t rc = readOne(datacenter, "hostFolder", SOAP_TYPE_ns1__ManagedObjectReference, v,
                          "ERROR: WrapperESXI::getArrayMorComputeResource: RetrievePropertiesEx hostFolder fail - %d",
                          "ERROR: WrapperESXI::getArrayMorComputeResource: IsValidResponse hostFolder false");
    if (rc != 0)
        return rc;
    return readArray(
        pairOf(static_cast<ns1__ManagedObjectReference*>(v)), "childEntity", out,
        "ERROR: WrapperESXI::getArrayMorComputeResource: RetrievePropertiesEx morHostFolder childEntity fail - %d",
        "ERROR: WrapperESXI::getArrayMorComputeResource: IsValidResponse morHostFolder childEntity false");
}

uint32_t WrapperESXI::getArrayMorHost(const MorPair& computeResource, std::vector<MorPair>& out)
{
    return readArray(computeResource, "host", out,
                     "ERROR: WrapperESXI::getArrayMorHost: RetrievePropertiesEx host fail - %d",
                     "ERROR: WrapperESXI::getArrayMorHost: IsValidResponse host false");
}

// A reply of the wrong shape is logged as a warning but still returned as kFail, and name keeps
// its old value. Callers in this file treat that as an error and stop their listing.
uint32_t WrapperESXI::getMorName(const MorPair& mor, std::wstring& name)
{
    xsd__anyType* v = nullptr;
    uint32_t rc = readOne(mor, "name", SOAP_TYPE_xsd__string_, v,
                          "ERROR: WrapperESXI::getMorName: RetrievePropertiesEx mor name fail - %d",
                          "WARNING: WrapperESXI::getMorName: IsValidResponse mor name false", true);
    if (rc == 0)
        name = FromUtf8(static_cast<xsd__string_*>(v)->__item);
    return rc;
}

// Walks datacenters, compute resources and hosts depth first and calls visit per host. With one
// datacenter and one compute resource, four reads come before the first visit: the root's
// children, the host folder, its children and the host list. The first non-zero code, from a read
// or from visit, ends the walk, and entries collected so far stay with the caller. A visitor
// returns 0 to go on.
uint32_t WrapperESXI::forEachHost(const char* op, const HostVisitor& visit)
{
    std::vector<MorPair> dcs;
    uint32_t rc = getArrayMorDatacenter(dcs);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::%s: getArrayMorDatacenter is fail - %d", op, int(rc));
        return rc;
    }
    for (const MorPair& dc : dcs) {
        // Declared inside the loop on purpose: readArray appends, so a shared vector would visit
        // the compute resources of earlier datacenters again.
        std::vector<MorPair> crs;
        rc = getArrayMorComputeResource(dc, crs);
        if (rc != 0) {
            DUX_LOG_ERROR("ERROR: WrapperESXI::%s: getArrayMorComputeResource is fail - %d", op, int(rc));
            return rc;
        }
        for (const MorPair& cr : crs) {
            std::vector<MorPair> hosts;
            rc = getArrayMorHost(cr, hosts);
            if (rc != 0) {
                DUX_LOG_ERROR("ERROR: WrapperESXI::%s: getArrayMorHost is fail - %d", op, int(rc));
                return rc;
            }
            for (const MorPair& host : hosts)
                if ((rc = visit(dc, cr, host)) != 0)
                    return rc;
        }
    }
    return 0;
}

// Fills m_guestOsTable, from which getVMList derives the guest family. Two exchanges are needed:
// the first lists the config option descriptors, the second fetches the option for the last of
// them, with its guest systems.
uint32_t WrapperESXI::getGuestOS(const MorPair& computeResource)
{
    xsd__anyType* v = nullptr;
    uint32_t rc = readOne(
        computeResource, "environmentBrowser", SOAP_TYPE_ns1__ManagedObjectReference, v,
        "ERROR: WrapperESXI::getGuestOS: RetrievePropertiesEx m_morComputeResource environmentBrowser fail - %d",
        "ERROR: WrapperESXI::getGuestOS: IsValidResponse m_morComputeResource environmentBrowser false");
    if (rc != 0)
        return rc;
    auto* browser = static_cast<ns1__ManagedObjectReference*>(v);
    _ns1__QueryConfigOptionDescriptor q;
    q._USCOREthis = browser;
    _ns1__QueryConfigOptionDescriptorResponse qr;
    ++m_exchanges;
    int s = m_proxy->QueryConfigOptionDescriptor(&q, qr);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getGuestOS: QueryConfigOptionDescriptor fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    // An empty answer is logged but returns 0, so the table simply stays empty and a later
    // getHostInfo visit tries again.
    if (qr.returnval.empty() || !qr.returnval.back()) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getGuestOS: responseQueryConfigOptionDescriptor.returnval is empty");
        return 0;
    }
    _ns1__QueryConfigOption o;
    o._USCOREthis = browser;
    // Borrows the key from the first reply, so qr has to stay alive until the second call returns.
    o.key = &qr.returnval.back()->key;
    _ns1__QueryConfigOptionResponse orr;
    ++m_exchanges;
    s = m_proxy->QueryConfigOption(&o, orr);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getGuestOS: QueryConfigOption fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    if (!orr.returnval) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getGuestOS: responseQueryConfigOption.returnval is null");
        return 0;
    }
    // The table is keyed by family, then by full name, and holds the guest id. Two descriptors
    // with the same family and full name leave the later id.
    for (auto* d : orr.returnval->guestOSDescriptor)
        if (d)
            m_guestOsTable[d->family][d->fullName] = d->id;
    return 0;
}

// Adds one entry per host whose summary can be read. A summary of the wrong shape skips that host
// and the listing goes on, while a failed exchange ends it.
uint32_t WrapperESXI::getHostInfo(std::vector<HostEntry>& hosts)
{
    return forEachHost("getHostInfo", [&](const MorPair& dc, const MorPair& cr, const MorPair& host) -> uint32_t {
        _ns1__RetrievePropertiesExResponse r;
        uint32_t rc = RetrievePropertiesEx(newMor(host), {"summary"}, r);
        if (rc != 0) {
            DUX_LOG_ERROR("ERROR: WrapperESXI::getHostInfo: RetrievePropertiesEx host summary fail - %d", int(rc));
            return rc;
        }
        if (!IsValidResponse(r, SOAP_TYPE_ns1__HostListSummary)) {
            DUX_LOG_WARNING("WARNING: WrapperESXI::getHostInfo: IsValidResponse host summary false");
            return 0;
        }
        auto* summary = static_cast<ns1__HostListSummary*>(onlyValue(r));
        // Loaded once for the session, through the first host that yields a table. The return code
        // is ignored on purpose of the listing: hosts are still reported without guest names.
        // getVMList does not load the table, so getHostInfo has to run earlier if guest families
        // are wanted.
        if (m_guestOsTable.empty())
            getGuestOS(cr);
        HostEntry e;
        if (summary->config) {
            e.name = FromUtf8(summary->config->name);
            e.port = summary->config->port;
            e.datacenter = dc;
            e.computeResource = cr;
            e.host = host;
            if (summary->config->product) {
                e.version = FromUtf8(summary->config->product->version);
                e.fullName = FromUtf8(summary->config->product->fullName);
            }
        }
        hosts.push_back(e);
        return 0;
    });
}

// Needs two reads per datastore, the browser reference that getBrowser later takes and the info
// object with name and sizes. There is no merging across hosts: a datastore shared by two hosts
// appears twice, told apart by the entry's host.
uint32_t WrapperESXI::getDatastoreInfo(std::vector<DatastoreEntry>& datastores)
{
    return forEachHost("getDatastoreInfo", [&](const MorPair&, const MorPair&, const MorPair& host) -> uint32_t {
        std::vector<MorPair> list;
        uint32_t rc = readArray(
            host, "datastore", list,
            "ERROR: WrapperESXI::getDatastoreInfo: RetrievePropertiesEx m_morComputeResource datastore fail - %d",
            "ERROR: WrapperESXI::getDatastoreInfo: IsValidResponse m_morComputeResource datastore false");
        if (rc != 0)
            return rc;
        for (const MorPair& ds : list) {
            xsd__anyType* v = nullptr;
            rc = readOne(ds, "browser", SOAP_TYPE_ns1__ManagedObjectReference, v,
                         "ERROR: WrapperESXI::getDatastoreInfo: RetrievePropertiesEx datastore browser fail - %d",
                         "ERROR: WrapperESXI::getDatastoreInfo: IsValidResponse itDatastore browser false");
            if (rc != 0)
                return rc;
            MorPair browser = pairOf(static_cast<ns1__ManagedObjectReference*>(v));
            _ns1__RetrievePropertiesExResponse r;
            rc = RetrievePropertiesEx(newMor(ds), {"info"}, r);
            if (rc != 0) {
                DUX_LOG_ERROR("ERROR: WrapperESXI::getDatastoreInfo: RetrievePropertiesEx datastore info fail - %d",
                              int(rc));
                return rc;
            }
            // Checked by hand because IsValidResponse expects a single type, while info may be one
            // of several datastore types. The order of the tests matters: onlyValue dereferences
            // the whole chain, so it comes last. A bad reply skips this datastore alone.
            if (!r.returnval || r.returnval->objects.size() != 1 || !r.returnval->objects[0] ||
                r.returnval->objects[0]->propSet.size() != 1 || !r.returnval->objects[0]->propSet[0] || !onlyValue(r)) {
                DUX_LOG_WARNING("WARNING: WrapperESXI::getDatastoreInfo: Fail returnval");
                continue;
            }
            xsd__anyType* info = onlyValue(r);
            DatastoreEntry e;
            // The comparison is on exact types, so a datastore kind that is not named here is
            // logged and left out of the list. The accepted ones share the DatastoreInfo base,
            // which makes the common cast below valid.
            const int type = info->soap_type();
            if (type == SOAP_TYPE_ns1__VmfsDatastoreInfo) {
                auto* vmfs = static_cast<ns1__VmfsDatastoreInfo*>(info);
                e.capacity = vmfs->vmfs ? vmfs->vmfs->capacity : vmfs->maxFileSize;
            } else if (type == SOAP_TYPE_ns1__DatastoreInfo || type == SOAP_TYPE_ns1__NasDatastoreInfo ||
                       type == SOAP_TYPE_ns1__LocalDatastoreInfo) {
                e.capacity = static_cast<ns1__DatastoreInfo*>(info)->maxFileSize;
            } else {
                DUX_LOG_WARNING("WARNING: WrapperESXI::getDatastoreInfo: Type datastore is fail - %d", type);
                continue;
            }
            auto* base = static_cast<ns1__DatastoreInfo*>(info);
            e.name = FromUtf8(base->name);
            e.freeSpace = base->freeSpace;
            e.datastore = ds;
            e.browser = browser;
            e.host = host;
            datastores.push_back(e);
        }
        return 0;
    });
}

// Lists networks per host, so one that two hosts share appears twice. A single network whose name
// cannot be read ends the whole listing with an error.
uint32_t WrapperESXI::getEthernets(std::vector<NetworkEntry>& networks)
{
    return forEachHost("getEthernets", [&](const MorPair&, const MorPair&, const MorPair& host) -> uint32_t {
        std::vector<MorPair> list;
        uint32_t rc =
            readArray(host, "network", list,
                      "ERROR: WrapperESXI::getEthernets: RetrievePropertiesEx m_morComputeResource network fail - %d",
                      "ERROR: WrapperESXI::getEthernets: IsValidResponse m_morComputeResource network false");
        if (rc != 0)
            return rc;
        for (const MorPair& net : list) {
            NetworkEntry e;
            if ((rc = getMorName(net, e.name)) != 0) {
                DUX_LOG_ERROR("ERROR: WrapperESXI::getEthernets: getMorName ethernet fail - %d", int(rc));
                return rc;
            }
            e.network = net;
            // A network itself has no connection state. The flag matters when the entry is handed
            // to createVM, which then makes a card that connects at power-on.
            e.connected = true;
            e.host = host;
            networks.push_back(e);
        }
        return 0;
    });
}

// The reverse of the lookup createVM makes in m_firmwareNames. An unknown text is no error, so the
// machine stays in the listing.
int WrapperESXI::firmwareCode(const std::string& text)
{
    auto it = m_firmwareCodes.find(text);
    if (it != m_firmwareCodes.end())
        return it->second;
    // A firmware this table does not know is taken for bios.
    DUX_LOG_WARNING("WARNING: WrapperESXI: unknown firmware %s, taken as bios", text.c_str());
    return 0;
}

namespace {

// The disk file's name and extension from its datastore path.
void diskTexts(WrapperESXI::DiskEntry& d, const std::string& path)
{
    d.path = FromUtf8(path);
    std::string name = path;
    // For "[datastore1] vm/vm.vmdk" the last slash gives the name "vm.vmdk" and the last dot the
    // extension "vmdk". A file in the datastore's root, "[datastore1] vm.vmdk", has no slash;
    // there "] " is found at 11 and the name starts at 13.
    size_t slash = path.rfind('/');
    size_t bracket = path.find("] ");
    if (slash != std::string::npos)
        name = path.substr(slash + 1);
    else if (bracket != std::string::npos)
        name = path.substr(bracket + 2);
    d.fileName = FromUtf8(name);
    size_t dot = path.rfind('.');
    d.extension = FromUtf8(dot == std::string::npos ? path : path.substr(dot + 1));
}

// The bytes each disk uses: the size of its "-flat" extent in the file layout.
void readDiskUse(const ns1__VirtualMachineFileLayoutEx& layout, WrapperESXI::VMEntry& e)
{
    for (auto* f : layout.file) {
        if (!f || f->type != "diskExtent")
            continue;
        for (auto& [key, disk] : e.disks) {
            std::string path = VMConverter::ToUtf8(disk.path);
            size_t dot = path.rfind('.');
            if (dot == std::string::npos)
                continue;
            if (path.substr(0, dot) + "-flat" + path.substr(dot) == f->name)
                disk.usedSize = f->size;
        }
    }
}

} // namespace

uint32_t WrapperESXI::readVmProperties(const MorPair& vm, ns1__VirtualMachineConfigInfo*& config,
                                       ns1__VirtualMachineFileLayoutEx*& layout,
                                       ns1__VirtualMachineRuntimeInfo*& runtime)
{
    config = nullptr;
    layout = nullptr;
    runtime = nullptr;
    _ns1__RetrievePropertiesExResponse r;
    uint32_t rc = RetrievePropertiesEx(newMor(vm), {"config", "layoutEx", "runtime"}, r);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getVMList: RetrievePropertiesEx config layoutEx - %d", int(rc));
        return rc;
    }
    if (r.returnval && r.returnval->objects.size() == 1 && r.returnval->objects[0] &&
        r.returnval->objects[0]->propSet.size() == 3) {
        for (auto* p : r.returnval->objects[0]->propSet) {
            if (!p || !p->val)
                continue;
            const int t = p->val->soap_type();
            if (p->name == "config" && t == SOAP_TYPE_ns1__VirtualMachineConfigInfo)
                config = static_cast<ns1__VirtualMachineConfigInfo*>(p->val);
            else if (p->name == "layoutEx" && t == SOAP_TYPE_ns1__VirtualMachineFileLayoutEx)
                layout = static_cast<ns1__VirtualMachineFileLayoutEx*>(p->val);
            else if (p->name == "runtime" && t == SOAP_TYPE_ns1__VirtualMachineRuntimeInfo)
                runtime = static_cast<ns1__VirtualMachineRuntimeInfo*>(p->val);
        }
    }
    return 0;
}

void WrapperESXI::readVmSettings(const ns1__VirtualMachineConfigInfo& config, VMEntry& e)
{
    if (config.guestId) {
        e.guestId = *config.guestId;
        for (const auto& family : m_guestOsTable)
            for (const auto& entry : family.second)
                if (entry.second == e.guestId)
                    e.guestFamily = family.first;
    }
    if (config.bootOptions && config.bootOptions->efiSecureBootEnabled)
        e.secureBoot = *config.bootOptions->efiSecureBootEnabled;
    if (config.bootOptions)
        for (auto* device : config.bootOptions->bootOrder)
            if (device && device->soap_type() == SOAP_TYPE_ns1__VirtualMachineBootOptionsBootableDiskDevice)
                e.bootDiskKeys.push_back(
                    static_cast<ns1__VirtualMachineBootOptionsBootableDiskDevice*>(device)->deviceKey);
    if (config.files && config.files->vmPathName) {
        const std::string& path = *config.files->vmPathName;
        e.vmxPath = FromUtf8(path);
        if (!path.empty() && path[0] == '[') {
            size_t close = path.find(']');
            e.datastoreName = FromUtf8(path.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else {
            DUX_LOG_WARNING("WARNING: WrapperESXI::getVMList: datastoreName is fail - %s", path.c_str());
        }
    }
    if (config.firmware && !config.firmware->empty())
        e.firmware = firmwareCode(*config.firmware);
}

void WrapperESXI::readVmHardware(const ns1__VirtualHardware& hardware, const MorPair& host, VMEntry& e)
{
    e.cpuCount = hardware.numCPU;
    e.coresPerSocket = hardware.numCoresPerSocket ? *hardware.numCoresPerSocket : 1;
    e.memoryMB = hardware.memoryMB;
    int nextBus = 2;
    for (ns1__VirtualDevice* d : hardware.device) {
        if (!d)
            continue;
        const int t = d->soap_type();
        if (t == SOAP_TYPE_ns1__VirtualIDEController) {
            auto* c = static_cast<ns1__VirtualController*>(d);
            ControllerEntry& ce = e.controllers[c->busNumber];
            ce.kind = 4;
            ce.key = d->key;
            ce.busNumber = c->busNumber;
            ce.deviceKeys.insert(c->device.begin(), c->device.end());
        } else if (esxiNumberedController(t)) {
            auto* c = static_cast<ns1__VirtualController*>(d);
            ControllerEntry& ce = e.controllers[nextBus++];
            ce.kind = controllerKind(t);
            ce.key = d->key;
            ce.busNumber = c->busNumber;
            ce.deviceKeys.insert(c->device.begin(), c->device.end());
        } else if (t == SOAP_TYPE_ns1__VirtualMachineVideoCard) {
            auto* v = static_cast<ns1__VirtualMachineVideoCard*>(d);
            if (v->numDisplays)
                e.displays = *v->numDisplays;
            if (v->videoRamSizeInKB)
                e.videoRamKB = *v->videoRamSizeInKB;
        } else if (t == SOAP_TYPE_ns1__VirtualDisk) {
            auto* vd = static_cast<ns1__VirtualDisk*>(d);
            DiskEntry& de = e.disks[d->key];
            de.capacity = vd->capacityInBytes ? *vd->capacityInBytes : vd->capacityInKB * 1024;
            if (d->unitNumber)
                de.unitNumber = *d->unitNumber;
            if (d->controllerKey)
                de.controllerKey = *d->controllerKey;
            const int bt = d->backing ? d->backing->soap_type() : 0;
            if (bt == SOAP_TYPE_ns1__VirtualDiskFlatVer2BackingInfo) {
                auto* b = static_cast<ns1__VirtualDiskFlatVer2BackingInfo*>(d->backing);
                diskTexts(de, b->fileName);
                de.provisioning = b->thinProvisioned && *b->thinProvisioned ? 2 : 1;
            } else if (bt == SOAP_TYPE_ns1__VirtualDiskRawDiskMappingVer1BackingInfo) {
                diskTexts(de, static_cast<ns1__VirtualDeviceFileBackingInfo*>(d->backing)->fileName);
                de.provisioning = 1;
            }
        } else if (t == SOAP_TYPE_ns1__VirtualCdrom) {
            if (d->unitNumber)
                e.cdromUnits[d->key] = *d->unitNumber;
        } else if (t == SOAP_TYPE_ns1__VirtualE1000e || t == SOAP_TYPE_ns1__VirtualE1000 ||
                   t == SOAP_TYPE_ns1__VirtualVmxnet3 || t == SOAP_TYPE_ns1__VirtualVmxnet2 ||
                   t == SOAP_TYPE_ns1__VirtualVmxnet || t == SOAP_TYPE_ns1__VirtualPCNet32) {
            NetworkEntry ne;
            if (d->backing && d->backing->soap_type() == SOAP_TYPE_ns1__VirtualEthernetCardNetworkBackingInfo) {
                auto* b = static_cast<ns1__VirtualEthernetCardNetworkBackingInfo*>(d->backing);
                ne.name = FromUtf8(b->deviceName);
                ne.network = pairOf(b->network);
            }
            ne.connected = d->connectable && (d->connectable->connected || d->connectable->startConnected);
            ne.host = host;
            e.networks.push_back(ne);
        }
    }
    // A disk belongs to the controller its controller key names, also
    // where the controller's own device list leaves it out.
    for (const auto& [key, disk] : e.disks)
        for (auto& [bus, c] : e.controllers)
            if (disk.controllerKey != 0 && c.key == disk.controllerKey)
                c.deviceKeys.insert(key);
}

uint32_t WrapperESXI::getVMList(std::map<std::wstring, VMEntry>& vms)
{
    return forEachHost("getVMList", [&](const MorPair& dc, const MorPair& cr, const MorPair& host) -> uint32_t {
        std::wstring hostName;
        uint32_t rc = getMorName(host, hostName);
        if (rc != 0) {
            DUX_LOG_ERROR("ERROR: WrapperESXI::getVMList: getMorName host fail - %d", int(rc));
            return rc;
        }
        std::vector<MorPair> list;
        rc = readArray(host, "vm", list, "ERROR: WrapperESXI::getVMList: RetrievePropertiesEx host vm fail - %d",
                       "ERROR: WrapperESXI::getVMList: IsValidResponse host vm false");
        if (rc != 0)
            return rc;
        for (const MorPair& vm : list) {
            ns1__VirtualMachineConfigInfo* config = nullptr;
            ns1__VirtualMachineFileLayoutEx* layout = nullptr;
            ns1__VirtualMachineRuntimeInfo* runtime = nullptr;
            if ((rc = readVmProperties(vm, config, layout, runtime)) != 0)
                return rc;
            if (!config) {
                DUX_LOG_WARNING("WARNING: WrapperESXI::getVMList: configInfo is null");
                continue;
            }
            VMEntry e;
            e.name = FromUtf8(config->name);
            e.hostName = hostName;
            e.datacenter = dc;
            e.computeResource = cr;
            e.host = host;
            readVmSettings(*config, e);
            if (!config->hardware) {
                DUX_LOG_WARNING("WARNING: WrapperESXI::getVMList: configInfo->hardware in null");
                continue;
            }
            readVmHardware(*config->hardware, host, e);
            if (layout)
                readDiskUse(*layout, e);
            else
                DUX_LOG_WARNING("WARNING: WrapperESXI::getVMList: fileLayoutEx is null");
            if (runtime)
                e.poweredOn = runtime->powerState == ns1__VirtualMachinePowerState__poweredOn;
            else
                DUX_LOG_WARNING("WARNING: WrapperESXI::getVMList: runtimeInfo is null");
            vms[FromUtf8(vm.value)] = e;
        }
        return 0;
    });
}

// Lists a single folder through a search task; subfolders are reported but not entered. Names are
// appended, so vectors reused between calls keep their earlier entries. As with the other tasks, 0
// with success false means that the exchange worked and the search itself failed, for instance on
// a path that does not exist.
uint32_t WrapperESXI::getBrowser(const MorPair& browser, const std::string& path, bool& success,
                                 std::vector<std::string>& folders, std::vector<std::string>& disks)
{
    success = false;
    if (!m_proxy) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    _ns1__SearchDatastore_USCORETask request;
    request._USCOREthis = newMor(browser);
    request.datastorePath = path;
    auto* spec = soap_new_ns1__HostDatastoreBrowserSearchSpec(m_soap);
    spec->details = soap_new_ns1__FileQueryFlags(m_soap);
    // The type is requested because the results are sorted into folders and disks by their runtime
    // type. The other details are switched off, as nothing here reads them.
    spec->details->fileType = true;
    spec->details->fileSize = false;
    spec->details->modification = false;
    spec->details->fileOwner = soap_new_bool(m_soap);
    *spec->details->fileOwner = false;
    // Every name: "*" matches what no pattern at all matches on a host, and
    // the simulated host lists nothing without a pattern.
    spec->matchPattern.push_back("*");
    spec->sortFoldersFirst = soap_new_bool(m_soap);
    *spec->sortFoldersFirst = true;
    request.searchSpec = spec;
    _ns1__SearchDatastore_USCORETaskResponse response;
    ++m_exchanges;
    int s = m_proxy->SearchDatastore_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getBrowser: SearchDatastore_USCORETask fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    xsd__anyType* result = nullptr;
    uint32_t rc = Wait(response.returnval, success, &result);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::getBrowser: Wait is fail - %d", int(rc));
        return rc;
    }
    // Files that are neither folders nor virtual disks, such as logs, are left out of both
    // vectors. A successful task whose result has another type adds nothing and still returns 0.
    if (success && result && result->soap_type() == SOAP_TYPE_ns1__HostDatastoreBrowserSearchResults) {
        for (auto* f : static_cast<ns1__HostDatastoreBrowserSearchResults*>(result)->file) {
            if (!f)
                continue;
            if (f->soap_type() == SOAP_TYPE_ns1__FolderFileInfo)
                folders.push_back(f->path);
            else if (f->soap_type() == SOAP_TYPE_ns1__VmDiskFileInfo)
                disks.push_back(f->path);
        }
    }
    return 0;
}
