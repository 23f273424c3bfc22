// The changes the ESXi session makes on the host: VM creation, disks and
// snapshots, each through one vim25 task that is waited for.
#include "dux/platforms/WrapperESXI.h"

#include "dux/kit/ConverterKit.h"
#include "dux/texts/Logger.h"

#include "dux/platforms/vim25/VimBindingProxy.h"
#include "soapH.h"

#include <cstdlib>

using VMConverter::FromUtf8;
using VMConverter::ToUtf8;

// addDisk counts controllers with the same test getVMList uses, so a controller index taken from
// the listing finds the same device here.
bool esxiNumberedController(int type);

namespace {

// Marks failures found on this side, such as a missing session or a reply of the wrong shape. A
// failed SOAP call returns its gSOAP code instead, so callers test for non-zero and not for this
// value.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// Optional vim25 fields are pointers, and a null one leaves the element out of the request. These
// four helpers allocate in the gSOAP context, which frees the values when it is cleaned up, so
// callers must not delete them.
bool* newBool(struct soap* soap, bool v)
{
    bool* p = soap_new_bool(soap);
    *p = v;
    return p;
}

int* newInt(struct soap* soap, int v)
{
    int* p = soap_new_int(soap);
    *p = v;
    return p;
}

LONG64* newLong(struct soap* soap, LONG64 v)
{
    LONG64* p = soap_new_LONG64(soap);
    *p = v;
    return p;
}

std::string* newText(struct soap* soap, const std::string& v)
{
    std::string* p = soap_new_std__string(soap);
    *p = v;
    return p;
}

// Takes the kinds getVMList stores through controllerKind. Kind 0, which the listing gives to LSI
// Logic SAS, AHCI and NVMe controllers, falls to the default, so a machine rebuilt from a listed
// entry gets LSI Logic SAS there.
ns1__VirtualSCSIController* newController(struct soap* soap, int kind)
{
    switch (kind) {
    case 1: return soap_new_ns1__VirtualLsiLogicController(soap);
    case 2: return soap_new_ns1__VirtualBusLogicController(soap);
    case 3: return soap_new_ns1__ParaVirtualSCSIController(soap);
    default: return soap_new_ns1__VirtualLsiLogicSASController(soap);
    }
}

// With create set the host makes a new backing file; without it the device is added with no file
// operation. Controllers and network cards pass false, and so does addDisk when it attaches a file
// that already exists.
ns1__VirtualDeviceConfigSpec* addSpec(struct soap* soap, ns1__VirtualDevice* device, bool create)
{
    auto* spec = soap_new_ns1__VirtualDeviceConfigSpec(soap);
    spec->operation = soap_new_ns1__VirtualDeviceConfigSpecOperation(soap);
    *spec->operation = ns1__VirtualDeviceConfigSpecOperation__add;
    if (create) {
        spec->fileOperation = soap_new_ns1__VirtualDeviceConfigSpecFileOperation(soap);
        *spec->fileOperation = ns1__VirtualDeviceConfigSpecFileOperation__create;
    }
    spec->device = device;
    return spec;
}

// The VM's disks, each on its controller: buses 0 and 1 are the host's own
// two IDE controllers, every other bus a new SCSI controller of its kind.
void addDisks(struct soap* soap, ns1__VirtualMachineConfigSpec* spec, const WrapperESXI::VMEntry& vm)
{
    int tempKey = -100;
    int created = 0;
    for (const auto& [bus, controller] : vm.controllers) {
        if (bus >= 2) {
            ns1__VirtualSCSIController* c = newController(soap, controller.kind);
            c->key = tempKey;
            c->busNumber = created++;
            c->sharedBus = ns1__VirtualSCSISharing__noSharing;
            spec->deviceChange.push_back(addSpec(soap, c, false));
        }
        for (int key : controller.deviceKeys) {
            auto it = vm.disks.find(key);
            if (it == vm.disks.end())
                continue;
            const WrapperESXI::DiskEntry& d = it->second;
            auto* disk = soap_new_ns1__VirtualDisk(soap);
            disk->key = key;
            disk->controllerKey = newInt(soap, bus == 0 ? 200 : bus == 1 ? 201 : tempKey);
            disk->unitNumber = newInt(soap, d.unitNumber);
            disk->capacityInKB = d.capacity / 1024;
            disk->capacityInBytes = newLong(soap, d.capacity);
            auto* backing = soap_new_ns1__VirtualDiskFlatVer2BackingInfo(soap);
            backing->fileName = ToUtf8(d.path);
            backing->diskMode = "persistent";
            backing->thinProvisioned = newBool(soap, d.provisioning == 2);
            disk->backing = backing;
            spec->deviceChange.push_back(addSpec(soap, disk, true));
        }
        --tempKey;
    }
}

// One network card per network of the VM, on the host's network of that name,
// else on the host's first network.
void addNetworkCards(struct soap* soap, ns1__VirtualMachineConfigSpec* spec, const WrapperESXI::VMEntry& vm,
                     const std::vector<ns1__VirtualMachineNetworkInfo*>& nets)
{
    if (nets.empty())
        return;
    int nicKey = -50;
    for (const WrapperESXI::NetworkEntry& n : vm.networks) {
        std::string name = ToUtf8(n.name);
        ns1__VirtualMachineNetworkInfo* chosen = nullptr;
        if (!name.empty())
            for (auto* info : nets)
                if (info && info->network && info->network->name == name) {
                    chosen = info;
                    break;
                }
        if (!chosen) {
            chosen = nets.front();
            name = chosen && chosen->network ? chosen->network->name : std::string();
        }
        auto* nic = soap_new_ns1__VirtualE1000(soap);
        nic->key = nicKey--;
        auto* backing = soap_new_ns1__VirtualEthernetCardNetworkBackingInfo(soap);
        backing->deviceName = name;
        backing->network = chosen && chosen->network ? chosen->network->network : nullptr;
        nic->backing = backing;
        nic->connectable = soap_new_ns1__VirtualDeviceConnectInfo(soap);
        nic->connectable->startConnected = n.connected;
        nic->connectable->allowGuestControl = true;
        nic->connectable->connected = false;
        spec->deviceChange.push_back(addSpec(soap, nic, false));
    }
}

} // namespace

// Turns the first two parts of a version into one comparable number: "6.5" gives 10 * 6 + 5 = 65,
// and "7.0.3" gives 70 because atoi stops at the second dot. Text without a dot gives 0.
int WrapperESXI::apiLevel(const std::string& version)
{
    const size_t dot = version.find('.');
    if (dot == std::string::npos)
        return 0;
    return 10 * std::atoi(version.substr(0, dot).c_str()) + std::atoi(version.substr(dot + 1).c_str());
}

uint32_t WrapperESXI::placementOf(const VMEntry& vm, ns1__ManagedObjectReference*& browser,
                                  ns1__ManagedObjectReference*& pool)
{
    _ns1__RetrievePropertiesExResponse r;
    uint32_t rc = RetrievePropertiesEx(newMor(vm.computeResource), {"environmentBrowser", "resourcePool"}, r);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: RetrievePropertiesEx m_morComputeResource environmentBrowser "
                      "resourcePool host fail - %d",
                      int(rc));
        return rc;
    }
    browser = nullptr;
    pool = nullptr;
    if (r.returnval && r.returnval->objects.size() == 1 && r.returnval->objects[0] &&
        r.returnval->objects[0]->propSet.size() == 2) {
        for (auto* p : r.returnval->objects[0]->propSet) {
            if (!p || !p->val || p->val->soap_type() != SOAP_TYPE_ns1__ManagedObjectReference)
                continue;
            if (p->name == "environmentBrowser")
                browser = static_cast<ns1__ManagedObjectReference*>(p->val);
            else if (p->name == "resourcePool")
                pool = static_cast<ns1__ManagedObjectReference*>(p->val);
        }
    }
    if (!browser || !pool) {
        DUX_LOG_ERROR(browser ? "ERROR: WrapperESXI::createVM: ResourcePool is null"
                              : "ERROR: WrapperESXI::createVM: EnvironmentBrowser is null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        return kFail;
    }
    return 0;
}

uint32_t WrapperESXI::hostApiLevel(const MorPair& host, int& level)
{
    level = 0;
    _ns1__RetrievePropertiesExResponse product;
    uint32_t rc = RetrievePropertiesEx(newMor(host), {"summary.config.product"}, product);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: RetrievePropertiesEx host summary.config.product fail - %d",
                      int(rc));
        return rc;
    }
    if (IsValidResponse(product, SOAP_TYPE_ns1__AboutInfo))
        level = apiLevel(static_cast<ns1__AboutInfo*>(product.returnval->objects[0]->propSet[0]->val)->apiVersion);
    else
        DUX_LOG_WARNING("WARNING: WrapperESXI::createVM: IsValidResponse host summary.config.product false");
    return 0;
}

ns1__VirtualMachineConfigSpec* WrapperESXI::newVmSpec(const VMEntry& vm, int level)
{
    // A firmware code outside the table is taken for bios.
    auto fw = m_firmwareNames.find(vm.firmware);
    if (fw == m_firmwareNames.end())
        DUX_LOG_WARNING("WARNING: WrapperESXI::createVM: unknown firmware code %d, taken as bios", vm.firmware);
    const std::string firmware = fw == m_firmwareNames.end() ? "bios" : fw->second;

    auto* spec = soap_new_ns1__VirtualMachineConfigSpec(m_soap);
    spec->name = newText(m_soap, ToUtf8(vm.name));
    spec->guestId = newText(m_soap, vm.guestId);
    spec->files = soap_new_ns1__VirtualMachineFileInfo(m_soap);
    spec->files->vmPathName = newText(m_soap, ToUtf8(vm.vmxPath));
    spec->numCPUs = newInt(m_soap, vm.cpuCount);
    if (level >= 50)
        spec->numCoresPerSocket = newInt(m_soap, vm.coresPerSocket);
    spec->memoryMB = newLong(m_soap, vm.memoryMB);
    spec->bootOptions = soap_new_ns1__VirtualMachineBootOptions(m_soap);
    spec->bootOptions->enterBIOSSetup = newBool(m_soap, true);
    if (level >= 65)
        spec->bootOptions->efiSecureBootEnabled = newBool(m_soap, vm.secureBoot);
    if (level >= 50)
        spec->firmware = newText(m_soap, firmware);
    return spec;
}

uint32_t WrapperESXI::createVM(const VMEntry& vm, bool& success, std::wstring& vmId)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    ns1__ManagedObjectReference* browser = nullptr;
    ns1__ManagedObjectReference* pool = nullptr;
    uint32_t rc = placementOf(vm, browser, pool);
    if (rc != 0)
        return rc;
    xsd__anyType* v = nullptr;
    rc = readOne(vm.datacenter, "vmFolder", SOAP_TYPE_ns1__ManagedObjectReference, v,
                 "ERROR: WrapperESXI::createVM: RetrievePropertiesEx vmFolder fail - %d",
                 "ERROR: WrapperESXI::createVM: IsValidResponse vmFolder false");
    if (rc != 0)
        return rc;
    auto* folder = static_cast<ns1__ManagedObjectReference*>(v);
    int level = 0;
    rc = hostApiLevel(vm.host, level);
    if (rc != 0)
        return rc;

    _ns1__QueryConfigTarget qt;
    qt._USCOREthis = browser;
    qt.host = newMor(vm.host);
    _ns1__QueryConfigTargetResponse target;
    ++m_exchanges;
    int s = m_proxy->QueryConfigTarget(&qt, target);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: QueryConfigTarget fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }

    ns1__VirtualMachineConfigSpec* spec = newVmSpec(vm, level);
    addDisks(m_soap, spec, vm);
    if (target.returnval)
        addNetworkCards(m_soap, spec, vm, target.returnval->network);

    _ns1__CreateVM_USCORETask request;
    request._USCOREthis = folder;
    request.config = spec;
    request.pool = pool;
    request.host = newMor(vm.host);
    _ns1__CreateVM_USCORETaskResponse response;
    ++m_exchanges;
    s = m_proxy->CreateVM_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: CreateVM_USCORETask fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    xsd__anyType* result = nullptr;
    rc = Wait(response.returnval, success, &result);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: Wait is fail - %d", int(rc));
        return rc;
    }
    if (!success) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createVM: CreateVM_USCORETask fail - %d", 0);
        return 0;
    }
    if (result && result->soap_type() == SOAP_TYPE_ns1__ManagedObjectReference)
        vmId = FromUtf8(static_cast<ns1__ManagedObjectReference*>(result)->__item);
    return 0;
}

// Returns null exactly when rc is non-zero, so callers test the pointer and hand rc on. The
// returned object belongs to the gSOAP context and not to the local reply, which is why it
// outlives this function.
ns1__VirtualMachineConfigInfo* WrapperESXI::readConfig(const MorPair& vm, const char* op, uint32_t& rc)
{
    _ns1__RetrievePropertiesExResponse r;
    rc = RetrievePropertiesEx(newMor(vm), {"config"}, r);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::%s: RetrievePropertiesEx morVM config - %d", op, int(rc));
        return nullptr;
    }
    if (!IsValidResponse(r, SOAP_TYPE_ns1__VirtualMachineConfigInfo)) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::%s: IsValidResponse morVM config  false", op);
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        rc = kFail;
        return nullptr;
    }
    auto* config = static_cast<ns1__VirtualMachineConfigInfo*>(r.returnval->objects[0]->propSet[0]->val);
    if (!config->hardware) {
        DUX_LOG_ERROR(std::string(op) == "addDisk" ? "ERROR: WrapperESXI::addDisk: configInfo is null"
                                                   : "ERROR: WrapperESXI::restoreDisk: configInfo->hardware in null");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_RESPONSE");
        rc = kFail;
        return nullptr;
    }
    return config;
}

// Sends a config spec that holds one device change and leaves the other settings unset, so they
// stay as they are. success is not written when the request itself fails; both callers set it to
// false beforehand.
uint32_t WrapperESXI::reconfigure(const MorPair& vm, ns1__VirtualDeviceConfigSpec* change, const char* op,
                                  bool& success)
{
    _ns1__ReconfigVM_USCORETask request;
    request._USCOREthis = newMor(vm);
    request.spec = soap_new_ns1__VirtualMachineConfigSpec(m_soap);
    request.spec->deviceChange.push_back(change);
    _ns1__ReconfigVM_USCORETaskResponse response;
    ++m_exchanges;
    int s = m_proxy->ReconfigVM_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::%s: ReconfigVM_USCORETask fail - %d", op, s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    return Wait(response.returnval, success, nullptr);
}

// capacity chooses between two jobs. With 0 the file at diskPath must already exist and is
// attached without size, provisioning or file operation. Another value creates a new file of that
// many bytes, thin when diskType is 2.
uint32_t WrapperESXI::addDisk(const std::wstring& vmId, int controllerIndex, int unitNumber,
                              const std::wstring& diskPath, bool& success, int64_t capacity, int diskType)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    const MorPair vm{"VirtualMachine", ToUtf8(vmId)};
    int controllerKey = 0;
    if (controllerIndex == 0) {
        controllerKey = 200;
    } else if (controllerIndex == 1) {
        controllerKey = 201;
    } else {
        uint32_t rc = 0;
        ns1__VirtualMachineConfigInfo* config = readConfig(vm, "addDisk", rc);
        if (!config)
            return rc;
        // Numbered as the listing numbers them, NVMe included.
        int number = 2;
        // Take two IDE controllers followed by an LSI Logic and an NVMe one: the IDE ones are not
        // counted, the LSI Logic is number 2 and the NVMe number 3, so index 3 yields the NVMe
        // key. The device order of the host therefore matters.
        for (ns1__VirtualDevice* d : config->hardware->device) {
            if (!d || !esxiNumberedController(d->soap_type()))
                continue;
            if (number++ == controllerIndex) {
                controllerKey = d->key;
                break;
            }
        }
    }
    auto* disk = soap_new_ns1__VirtualDisk(m_soap);
    disk->key = -100;
    disk->controllerKey = newInt(m_soap, controllerKey);
    disk->unitNumber = newInt(m_soap, unitNumber);
    auto* backing = soap_new_ns1__VirtualDiskFlatVer2BackingInfo(m_soap);
    backing->fileName = ToUtf8(diskPath);
    backing->diskMode = "persistent";
    disk->backing = backing;
    if (capacity != 0) {
        disk->capacityInKB = capacity / 1024;
        disk->capacityInBytes = newLong(m_soap, capacity);
        backing->thinProvisioned = newBool(m_soap, diskType == 2);
    }
    return reconfigure(vm, addSpec(m_soap, disk, capacity != 0), "addDisk", success);
}

// Detaches the disk whose backing file has exactly this datastore path, letter case included. With
// destroyFile the file is deleted too; otherwise it stays and can be attached again through
// addDisk with capacity 0.
uint32_t WrapperESXI::restoreDisk(const std::wstring& vmId, const std::wstring& diskPath, bool destroyFile,
                                  bool& success)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    const MorPair vm{"VirtualMachine", ToUtf8(vmId)};
    uint32_t rc = 0;
    ns1__VirtualMachineConfigInfo* config = readConfig(vm, "restoreDisk", rc);
    if (!config)
        return rc;
    const std::string path = ToUtf8(diskPath);
    ns1__VirtualDevice* found = nullptr;
    for (ns1__VirtualDevice* d : config->hardware->device) {
        if (!d || d->soap_type() != SOAP_TYPE_ns1__VirtualDisk || !d->backing)
            continue;
        // Both accepted backings derive from the file backing type, which makes the cast valid. A
        // disk with another backing is not matched, even if its path is the same.
        const int bt = d->backing->soap_type();
        if ((bt == SOAP_TYPE_ns1__VirtualDiskFlatVer2BackingInfo ||
             bt == SOAP_TYPE_ns1__VirtualDiskRawDiskMappingVer1BackingInfo) &&
            static_cast<ns1__VirtualDeviceFileBackingInfo*>(d->backing)->fileName == path) {
            found = d;
            break;
        }
    }
    if (!found) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::restoreDisk: Do not found disk");
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    auto* change = soap_new_ns1__VirtualDeviceConfigSpec(m_soap);
    change->operation = soap_new_ns1__VirtualDeviceConfigSpecOperation(m_soap);
    *change->operation = ns1__VirtualDeviceConfigSpecOperation__remove;
    if (destroyFile) {
        change->fileOperation = soap_new_ns1__VirtualDeviceConfigSpecFileOperation(m_soap);
        *change->fileOperation = ns1__VirtualDeviceConfigSpecFileOperation__destroy;
    }
    change->device = found;
    return reconfigure(vm, change, "restoreDisk", success);
}

// Captures the disks without the guest's memory, and asks for the guest file systems to be
// quiesced first. vmId is UTF-8 here, while addDisk and destroyVM take wide ids. snapshotId comes
// back wide and needs converting before removeSnapshot can take it.
uint32_t WrapperESXI::createSnapshot(const std::string& vmId, const std::string& name, bool& success,
                                     std::wstring& snapshotId)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    _ns1__CreateSnapshot_USCORETask request;
    request._USCOREthis = newMor({"VirtualMachine", vmId});
    request.name = name;
    request.memory = false;
    request.quiesce = true;
    _ns1__CreateSnapshot_USCORETaskResponse response;
    ++m_exchanges;
    int s = m_proxy->CreateSnapshot_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createSnapshot: CreateSnapshot_USCORETask fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    xsd__anyType* result = nullptr;
    uint32_t rc = Wait(response.returnval, success, &result);
    if (rc != 0) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::createSnapshot: Wait is fail - %d", int(rc));
        return rc;
    }
    if (success && result && result->soap_type() == SOAP_TYPE_ns1__ManagedObjectReference)
        snapshotId = FromUtf8(static_cast<ns1__ManagedObjectReference*>(result)->__item);
    return 0;
}

// Snapshots taken on top of this one go with it, because removeChildren is set. The snapshot id
// alone identifies the target; no machine is named.
uint32_t WrapperESXI::removeSnapshot(const std::string& snapshotId, bool& success)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    _ns1__RemoveSnapshot_USCORETask request;
    request._USCOREthis = newMor({"VirtualMachineSnapshot", snapshotId});
    request.removeChildren = true;
    _ns1__RemoveSnapshot_USCORETaskResponse response;
    ++m_exchanges;
    int s = m_proxy->RemoveSnapshot_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::removeSnapshot: RemoveSnapshot_USCORETask fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    return Wait(response.returnval, success, nullptr);
}

// Destroying the machine also deletes its files on the datastore, attached virtual disks included.
// A disk that must survive has to be detached first, through restoreDisk with destroyFile false.
uint32_t WrapperESXI::destroyVM(const std::wstring& vmId, bool& success)
{
    success = false;
    if (!m_proxy || !m_pServiceContent) {
        setPhrase("IDS_IMAGE_CONVERTER_ERROR_PARAM");
        return kFail;
    }
    _ns1__Destroy_USCORETask request;
    request._USCOREthis = newMor({"VirtualMachine", ToUtf8(vmId)});
    _ns1__Destroy_USCORETaskResponse response;
    ++m_exchanges;
    int s = m_proxy->Destroy_USCORETask(&request, response);
    if (s != SOAP_OK) {
        DUX_LOG_ERROR("ERROR: WrapperESXI::destroyVM: Destroy_USCORETask fail - %d", s);
        getErrorFromSOAP(m_soap, m_lastError);
        return uint32_t(s);
    }
    return Wait(response.returnval, success, nullptr);
}
