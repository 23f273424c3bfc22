// The subset of the vSphere Web Services API (vim25) that the ESXi session
// speaks: SOAP 1.1, document/literal, namespace "urn:vim25", elements
// qualified. Every data type derives from xsd__anyType, so a value received
// as a base type (a property value, a device, a backing, a task result) is
// made as the type its xsi:type names; a type not declared here is kept as
// the base type with its XML as text. soapcpp2 makes the client
// (VimServiceProxy, wrapped by VimBindingProxy) from this header. Only the
// members the session reads or sends are declared; the reader passes over
// the others.

//gsoap ns1 schema namespace: urn:vim25
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 schema attributeForm: unqualified
//gsoap ns1 service name: VimService
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 service namespace: urn:vim25

#import "stlvector.h"

// These aliases give plain members their schema types. The classes below with a trailing
// underscore carry the same schema types as objects, which a value needs to stand behind an
// xsd__anyType pointer.
typedef std::string xsd__string;
typedef std::string xsd__dateTime;
typedef LONG64 xsd__long;
typedef int xsd__int;
typedef short xsd__short;
typedef bool xsd__boolean;

// The root of every type; an undeclared type keeps its content as text.
class xsd__anyType {
public:
    // Raw XML, which gSOAP neither parses nor escapes; a derived class that declares its own
    // __item hides this one.
    _XML __item;
    // gSOAP sets this to the context that manages the object. Objects made by soap_new_ functions
    // or by the reader are released with that context's soap_destroy, so they must not be deleted
    // by hand.
    struct soap* soap;
};

// Simple values as property values (xsi:type="xsd:string" and so on).
class xsd__string_ : public xsd__anyType {
public:
    std::string __item;
};
// A reader finds out which wrapper it got by the dynamic type. The wrappers are siblings, so a
// check for xsd__int_ does not match a value sent as xsd:long or xsd:short.
class xsd__int_ : public xsd__anyType {
public:
    int __item;
};
class xsd__long_ : public xsd__anyType {
public:
    LONG64 __item;
};
class xsd__short_ : public xsd__anyType {
public:
    short __item;
};
class xsd__boolean_ : public xsd__anyType {
public:
    bool __item;
};
class xsd__dateTime_ : public xsd__anyType {
public:
    std::string __item;
};

class ns1__ArrayOfString : public xsd__anyType {
public:
    // The number after a member is its minOccurs: 0 may be absent, 1 must be present. An absent
    // list is simply an empty vector, while an absent pointer member is null.
    std::vector<std::string> string 0;
};

// The handle of an object on the host, used as the target of requests. In <obj
// type="VirtualMachine">12</obj>, __item is "12" and type is "VirtualMachine"; both are needed to
// name the object.
class ns1__ManagedObjectReference : public xsd__anyType {
public:
    std::string __item;
    // The @ makes this an XML attribute instead of a child element.
    @std::string type 1;
};

class ns1__ArrayOfManagedObjectReference : public xsd__anyType {
public:
    std::vector<ns1__ManagedObjectReference*> ManagedObjectReference 0;
};

// Adds no member; it keeps the schema's inheritance chain, so that derived types are accepted
// where this one is named.
class ns1__DynamicData : public xsd__anyType {
public:
};

class ns1__LocalizedMethodFault : public ns1__DynamicData {
public:
    // No concrete fault type is declared in this header, so the fault stays an xsd__anyType with
    // its content as text. The readable message is localizedMessage, which can be null.
    xsd__anyType* fault 0;
    std::string* localizedMessage 0;
};

// On the wire stands the part after the last double underscore, such as "success"; the C++ numbers
// never leave the program. Renaming an enumerator therefore changes the protocol, reordering does
// not.
enum ns1__TaskInfoState {
    ns1__TaskInfoState__queued,
    ns1__TaskInfoState__running,
    ns1__TaskInfoState__success,
    ns1__TaskInfoState__error
};
// Lets the state arrive alone as a property value, with xsi:type TaskInfoState, and not only as a
// member of ns1__TaskInfo.
class ns1__TaskInfoState_ : public xsd__anyType {
public:
    enum ns1__TaskInfoState __item;
};

// The progress of a host task, reached through the reference a _USCORETask operation returns. The
// task is over once state is success or error; before that, result and error say nothing final.
class ns1__TaskInfo : public ns1__DynamicData {
public:
    std::string key 1;
    ns1__ManagedObjectReference* task 1;
    std::string* name 0;
    std::string descriptionId 1;
    ns1__ManagedObjectReference* entity 0;
    std::string* entityName 0;
    enum ns1__TaskInfoState state 1;
    bool cancelled 1;
    bool cancelable 1;
    ns1__LocalizedMethodFault* error 0;
    // The type depends on the operation: a datastore search gives
    // ns1__HostDatastoreBrowserSearchResults, a VM creation a reference to the new VM. Check the
    // dynamic type, and null, before use.
    xsd__anyType* result 0;
    // Null means that no progress was reported, which is not the same as 0 percent.
    int* progress 0;
};

class ns1__AboutInfo : public ns1__DynamicData {
public:
    std::string name 1;
    std::string fullName 1;
    std::string vendor 1;
    std::string version 1;
    std::string build 1;
    std::string* localeVersion 0;
    std::string* localeBuild 0;
    std::string osType 1;
    std::string productLineId 1;
    std::string apiType 1;
    std::string apiVersion 1;
};

// The starting point of a session: its references become the _USCOREthis of later requests,
// sessionManager for Login and propertyCollector for the property calls. Optional ones must be
// checked for null first.
class ns1__ServiceContent : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* rootFolder 1;
    ns1__ManagedObjectReference* propertyCollector 1;
    ns1__ManagedObjectReference* viewManager 0;
    ns1__AboutInfo* about 1;
    ns1__ManagedObjectReference* setting 0;
    ns1__ManagedObjectReference* userDirectory 0;
    ns1__ManagedObjectReference* sessionManager 0;
};

class ns1__UserSession : public ns1__DynamicData {
public:
    std::string key 1;
    std::string userName 1;
    std::string fullName 1;
};

// Property collection.
class ns1__SelectionSpec : public ns1__DynamicData {
public:
    // A selection that has only a name refers to the ns1__TraversalSpec of that name in the same
    // filter. This is how a traversal can recurse, for example through nested folders, without an
    // endless spec.
    std::string* name 0;
};

// One step of a walk: from each object of the given type, follow the property path to further
// objects, then apply selectSet to those. The inherited name lets other selections refer to it.
class ns1__TraversalSpec : public ns1__SelectionSpec {
public:
    std::string type 1;
    std::string path 1;
    bool* skip 0;
    std::vector<ns1__SelectionSpec*> selectSet 0;
};

class ns1__PropertySpec : public ns1__DynamicData {
public:
    std::string type 1;
    // Null leaves the element out; true asks for all properties, and pathSet then need not name
    // them.
    bool* all 0;
    std::vector<std::string> pathSet 0;
};

class ns1__ObjectSpec : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* obj 1;
    // True uses the object only as the start of the walk and leaves its own properties out of the
    // result.
    bool* skip 0;
    std::vector<ns1__SelectionSpec*> selectSet 0;
};

// Joins the two halves of a query: propSet says which properties to read for each type, objectSet
// where to start and how to walk. An object reached whose type has no entry in propSet contributes
// nothing.
class ns1__PropertyFilterSpec : public ns1__DynamicData {
public:
    std::vector<ns1__PropertySpec*> propSet 1;
    std::vector<ns1__ObjectSpec*> objectSet 1;
    bool* reportMissingObjectsInResults 0;
};

class ns1__RetrieveOptions : public ns1__DynamicData {
public:
    // An upper bound on the objects in one reply; when more remain, the result carries a token.
    int* maxObjects 0;
};

class ns1__DynamicProperty : public xsd__anyType {
public:
    std::string name 1;
    // Typed by its xsi:type: a name arrives as xsd__string_, a hardware property as
    // ns1__VirtualHardware. A cast without a check of the dynamic type is therefore wrong for an
    // unexpected property.
    xsd__anyType* val 1;
};

class ns1__ObjectContent : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* obj 1;
    std::vector<ns1__DynamicProperty*> propSet 0;
};

class ns1__RetrieveResult : public ns1__DynamicData {
public:
    // Null when the reply holds the whole result.
    std::string* token 0;
    std::vector<ns1__ObjectContent*> objects 1;
};

class ns1__WaitOptions : public ns1__DynamicData {
public:
    // Null sets no bound of its own on the host's wait, and 0 makes the host answer at once.
    // VimBindingProxy::WaitForUpdatesWithOptions fills it for values above 0.
    int* maxWaitSeconds 0;
    int* maxObjectUpdates 0;
};

enum ns1__PropertyChangeOp {
    ns1__PropertyChangeOp__add,
    ns1__PropertyChangeOp__remove,
    ns1__PropertyChangeOp__assign,
    ns1__PropertyChangeOp__indirectRemove
};

// One changed property of one object. The name can be a path into a larger property, so it need
// not equal a path requested in the filter.
class ns1__PropertyChange : public ns1__DynamicData {
public:
    std::string name 1;
    enum ns1__PropertyChangeOp op 1;
    // Null when the property was removed or has no value, so op and val are to be read together.
    xsd__anyType* val 0;
};

// An object that starts to match the filter is reported as enter, later changes as modify, and one
// that no longer matches as leave. The first answer for a new filter thus consists of enter
// entries.
enum ns1__ObjectUpdateKind {
    ns1__ObjectUpdateKind__modify,
    ns1__ObjectUpdateKind__enter,
    ns1__ObjectUpdateKind__leave
};

class ns1__ObjectUpdate : public ns1__DynamicData {
public:
    enum ns1__ObjectUpdateKind kind 1;
    ns1__ManagedObjectReference* obj 1;
    std::vector<ns1__PropertyChange*> changeSet 0;
};

class ns1__PropertyFilterUpdate : public ns1__DynamicData {
public:
    // The reference CreateFilter returned, which tells apart the updates of several filters on one
    // collector.
    ns1__ManagedObjectReference* filter 1;
    std::vector<ns1__ObjectUpdate*> objectSet 0;
};

class ns1__UpdateSet : public ns1__DynamicData {
public:
    // To be sent as the version of the next WaitForUpdatesEx. A wait without a version starts
    // again with the full state instead of the changes since the last answer.
    std::string version 1;
    std::vector<ns1__PropertyFilterUpdate*> filterSet 0;
    // True when the host cut the set short; the rest follows on the next wait with the new
    // version.
    bool* truncated 0;
};

// Hosts, datastores and networks.
class ns1__HostConfigSummary : public ns1__DynamicData {
public:
    std::string name 1;
    int port 1;
    ns1__AboutInfo* product 0;
};

class ns1__HostListSummary : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* host 0;
    ns1__HostConfigSummary* config 0;
};

class ns1__HostFileSystemVolume : public ns1__DynamicData {
public:
    std::string type 1;
    std::string name 1;
    // In bytes, as are freeSpace and maxFileSize of a datastore; disk capacities further down are
    // in KB.
    LONG64 capacity 1;
};

class ns1__HostVmfsVolume : public ns1__HostFileSystemVolume {
public:
};

// The base of all datastore kinds; the dynamic type tells VMFS, NAS and local ones apart.
class ns1__DatastoreInfo : public ns1__DynamicData {
public:
    std::string name 1;
    std::string url 1;
    LONG64 freeSpace 1;
    LONG64 maxFileSize 1;
};

class ns1__VmfsDatastoreInfo : public ns1__DatastoreInfo {
public:
    ns1__HostVmfsVolume* vmfs 0;
};

// Empty, but needed: without the declaration a NAS datastore would lose its own type and could not
// be recognised by it.
class ns1__NasDatastoreInfo : public ns1__DatastoreInfo {
public:
};

class ns1__LocalDatastoreInfo : public ns1__DatastoreInfo {
public:
    std::string* path 0;
};

class ns1__NetworkSummary : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* network 0;
    std::string name 1;
};

class ns1__VirtualMachineNetworkInfo : public ns1__DynamicData {
public:
    std::string name 1;
    ns1__NetworkSummary* network 1;
};

class ns1__ConfigTarget : public ns1__DynamicData {
public:
    int numCpus 1;
    std::vector<ns1__VirtualMachineNetworkInfo*> network 0;
};

// Guest descriptions.
class ns1__VirtualMachineConfigOptionDescriptor : public ns1__DynamicData {
public:
    // The value to pass as key to QueryConfigOption to get the guest list of this hardware
    // version.
    std::string key 1;
    std::string* description 0;
    std::vector<ns1__ManagedObjectReference*> host 0;
    bool createSupported 1;
    bool defaultConfigOption 1;
};

class ns1__GuestOsDescriptor : public ns1__DynamicData {
public:
    // The identifier that goes into guestId of a VM's configuration; fullName is the text for
    // people.
    std::string id 1;
    std::string family 1;
    std::string fullName 1;
};

class ns1__VirtualMachineConfigOption : public ns1__DynamicData {
public:
    std::string version 1;
    std::string description 1;
    std::vector<ns1__GuestOsDescriptor*> guestOSDescriptor 0;
};

// Devices.
class ns1__Description : public ns1__DynamicData {
public:
    std::string label 1;
    std::string summary 1;
};

// The base of what stands behind a device. The derived type tells a disk file, a raw mapping and a
// network apart, so readers select by dynamic type.
class ns1__VirtualDeviceBackingInfo : public ns1__DynamicData {
public:
};

class ns1__VirtualDeviceFileBackingInfo : public ns1__VirtualDeviceBackingInfo {
public:
    // A datastore path such as "[datastore1] vm/disk.vmdk": the datastore's name in brackets, then
    // the path within it.
    std::string fileName 1;
    ns1__ManagedObjectReference* datastore 0;
};

class ns1__VirtualDiskFlatVer2BackingInfo : public ns1__VirtualDeviceFileBackingInfo {
public:
    std::string diskMode 1;
    // Like the other pointer flags here, this has three states: null leaves the element out and
    // the choice to the host, false states it outright.
    bool* split 0;
    bool* writeThrough 0;
    bool* thinProvisioned 0;
    bool* eagerlyScrub 0;
    std::string* uuid 0;
};

// A raw disk mapping: the inherited fileName is the mapping file on the datastore, while the data
// is on the LUN. Unlike in the flat backing, diskMode may be null here.
class ns1__VirtualDiskRawDiskMappingVer1BackingInfo : public ns1__VirtualDeviceFileBackingInfo {
public:
    std::string* lunUuid 0;
    std::string* deviceName 0;
    std::string* compatibilityMode 0;
    std::string* diskMode 0;
    std::string* uuid 0;
};

class ns1__VirtualDeviceDeviceBackingInfo : public ns1__VirtualDeviceBackingInfo {
public:
    std::string deviceName 1;
};

class ns1__VirtualEthernetCardNetworkBackingInfo : public ns1__VirtualDeviceDeviceBackingInfo {
public:
    // The reference beside the inherited deviceName, which holds the network's name; it may be
    // null, so the name is the dependable one of the two.
    ns1__ManagedObjectReference* network 0;
};

// All three flags are mandatory, so a spec that wants to change one of them has to state the
// others too.
class ns1__VirtualDeviceConnectInfo : public ns1__DynamicData {
public:
    bool startConnected 1;
    bool allowGuestControl 1;
    bool connected 1;
};

class ns1__VirtualDevice : public ns1__DynamicData {
public:
    // Identifies the device within its VM. A disk with controllerKey 1000 and unitNumber 1
    // occupies slot 1 of the controller whose key is 1000. A spec adding both together uses a
    // temporary key, by convention negative, to link them.
    int key 1;
    ns1__Description* deviceInfo 0;
    ns1__VirtualDeviceBackingInfo* backing 0;
    ns1__VirtualDeviceConnectInfo* connectable 0;
    int* controllerKey 0;
    int* unitNumber 0;
};

class ns1__VirtualController : public ns1__VirtualDevice {
public:
    int busNumber 1;
    // The keys of the attached devices, the reverse of their controllerKey.
    std::vector<int> device 0;
};

// This and the other empty device classes differ only by type. Sent in a spec, the class chosen
// becomes the xsi:type and so decides which hardware the VM gets.
class ns1__VirtualIDEController : public ns1__VirtualController {
public:
};
class ns1__VirtualSATAController : public ns1__VirtualController {
public:
};
// Derives from the SATA controller, so a cast to that base finds this one too; test for the more
// specific type first where the difference matters.
class ns1__VirtualAHCIController : public ns1__VirtualSATAController {
public:
};
class ns1__VirtualNVMEController : public ns1__VirtualController {
public:
};
class ns1__VirtualPCIController : public ns1__VirtualController {
public:
};

enum ns1__VirtualSCSISharing {
    ns1__VirtualSCSISharing__noSharing,
    ns1__VirtualSCSISharing__virtualSharing,
    ns1__VirtualSCSISharing__physicalSharing
};

class ns1__VirtualSCSIController : public ns1__VirtualController {
public:
    bool* hotAddRemove 0;
    enum ns1__VirtualSCSISharing sharedBus 1;
    // The unit the controller itself takes on its bus, normally 7, which no disk on it can use.
    int* scsiCtlrUnitNumber 0;
};

class ns1__VirtualLsiLogicController : public ns1__VirtualSCSIController {
public:
};
class ns1__VirtualLsiLogicSASController : public ns1__VirtualSCSIController {
public:
};
class ns1__ParaVirtualSCSIController : public ns1__VirtualSCSIController {
public:
};
class ns1__VirtualBusLogicController : public ns1__VirtualSCSIController {
public:
};

class ns1__VirtualMachineVideoCard : public ns1__VirtualDevice {
public:
    LONG64* videoRamSizeInKB 0;
    int* numDisplays 0;
};
class ns1__VirtualCdrom : public ns1__VirtualDevice {
public:
};

class ns1__VirtualDisk : public ns1__VirtualDevice {
public:
    // Always present, but rounded to KB; capacityInBytes is exact when given. 2097152 KB is
    // 2147483648 bytes, which no longer fits an int, hence LONG64.
    LONG64 capacityInKB 1;
    LONG64* capacityInBytes 0;
};

class ns1__VirtualEthernetCard : public ns1__VirtualDevice {
public:
    std::string* addressType 0;
    // Can be null on a card whose address has not been assigned yet.
    std::string* macAddress 0;
};

class ns1__VirtualE1000 : public ns1__VirtualEthernetCard {
public:
};
class ns1__VirtualE1000e : public ns1__VirtualEthernetCard {
public:
};
class ns1__VirtualPCNet32 : public ns1__VirtualEthernetCard {
public:
};
class ns1__VirtualVmxnet : public ns1__VirtualEthernetCard {
public:
};
// Derives from ns1__VirtualVmxnet, as ns1__VirtualVmxnet3 does: a test for that base matches all
// three, so it cannot tell the generations apart.
class ns1__VirtualVmxnet2 : public ns1__VirtualVmxnet {
public:
};
class ns1__VirtualVmxnet3 : public ns1__VirtualVmxnet {
public:
};

// VM configuration and layout.
class ns1__VirtualMachineFileInfo : public ns1__DynamicData {
public:
    std::string* vmPathName 0;
};

// A device of a VM's boot order; a disk names its device key.
class ns1__VirtualMachineBootOptionsBootableDevice : public ns1__DynamicData {
public:
};

class ns1__VirtualMachineBootOptionsBootableDiskDevice : public ns1__VirtualMachineBootOptionsBootableDevice {
public:
    // Equals the key of an ns1__VirtualDisk in the VM's hardware.
    int deviceKey 1;
};

class ns1__VirtualMachineBootOptions : public ns1__DynamicData {
public:
    bool* enterBIOSSetup 0;
    bool* efiSecureBootEnabled 0;
    // Tried from first to last. Only disks have their own class here; other bootable devices
    // arrive as the base and tell no more than their place.
    std::vector<ns1__VirtualMachineBootOptionsBootableDevice*> bootOrder 0;
};

class ns1__VirtualHardware : public ns1__DynamicData {
public:
    int numCPU 1;
    int* numCoresPerSocket 0;
    // An int here, but a LONG64 pointer in ns1__VirtualMachineConfigSpec; the processor count
    // differs likewise, numCPU here and numCPUs there.
    int memoryMB 1;
    // Controllers, disks, cards and the rest in one list. Resolve a controllerKey by searching the
    // whole list rather than counting on an order.
    std::vector<ns1__VirtualDevice*> device 0;
};

class ns1__VirtualMachineConfigInfo : public ns1__DynamicData {
public:
    std::string name 1;
    // The trailing underscore avoids the C++ keyword; gSOAP drops it, so the element is called
    // "template".
    bool template_ 1;
    std::string* guestId 0;
    std::string* guestFullName 0;
    std::string* uuid 0;
    ns1__VirtualMachineFileInfo* files 0;
    ns1__VirtualHardware* hardware 0;
    ns1__VirtualMachineBootOptions* bootOptions 0;
    // "bios" or "efi"; null when the host does not say.
    std::string* firmware 0;
};

class ns1__VirtualMachineFileLayoutExFileInfo : public ns1__DynamicData {
public:
    int key 1;
    std::string name 1;
    std::string type 1;
    // In bytes.
    LONG64 size 1;
};

class ns1__VirtualMachineFileLayoutEx : public ns1__DynamicData {
public:
    std::vector<ns1__VirtualMachineFileLayoutExFileInfo*> file 0;
};

enum ns1__VirtualMachinePowerState {
    ns1__VirtualMachinePowerState__poweredOff,
    ns1__VirtualMachinePowerState__poweredOn,
    ns1__VirtualMachinePowerState__suspended
};

class ns1__VirtualMachineRuntimeInfo : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* host 0;
    enum ns1__VirtualMachinePowerState powerState 1;
};

// Specs sent to the host.
enum ns1__VirtualDeviceConfigSpecOperation {
    ns1__VirtualDeviceConfigSpecOperation__add,
    ns1__VirtualDeviceConfigSpecOperation__remove,
    ns1__VirtualDeviceConfigSpecOperation__edit
};
enum ns1__VirtualDeviceConfigSpecFileOperation {
    ns1__VirtualDeviceConfigSpecFileOperation__create,
    ns1__VirtualDeviceConfigSpecFileOperation__destroy,
    ns1__VirtualDeviceConfigSpecFileOperation__replace
};

// Operation acts on the VM, fileOperation on the backing file. Add with create makes a new disk
// file, add without a file operation attaches an existing one. Remove alone detaches the disk and
// keeps its file; only remove with destroy deletes it.
class ns1__VirtualDeviceConfigSpec : public ns1__DynamicData {
public:
    enum ns1__VirtualDeviceConfigSpecOperation* operation 0;
    enum ns1__VirtualDeviceConfigSpecFileOperation* fileOperation 0;
    ns1__VirtualDevice* device 1;
};

// Used both to create and to reconfigure a VM. Every member is optional: in a reconfiguration,
// what is null or empty stays as it is on the host.
class ns1__VirtualMachineConfigSpec : public ns1__DynamicData {
public:
    std::string* name 0;
    std::string* guestId 0;
    ns1__VirtualMachineFileInfo* files 0;
    int* numCPUs 0;
    int* numCoresPerSocket 0;
    LONG64* memoryMB 0;
    std::vector<ns1__VirtualDeviceConfigSpec*> deviceChange 0;
    ns1__VirtualMachineBootOptions* bootOptions 0;
    std::string* firmware 0;
};

// The datastore browser.
class ns1__FileQueryFlags : public ns1__DynamicData {
public:
    // The mandatory flags go out even when false. They decide which optional members of
    // ns1__FileInfo come back, so fileSize there stays null unless asked for here.
    bool fileType 1;
    bool fileSize 1;
    bool modification 1;
    bool* fileOwner 0;
};

class ns1__FileQuery : public ns1__DynamicData {
public:
};
// The query classes filter by their mere type: one of these in a search spec restricts the matches
// to folders, ns1__VmDiskFileQuery to virtual disks.
class ns1__FolderFileQuery : public ns1__FileQuery {
public:
};
class ns1__VmDiskFileQuery : public ns1__FileQuery {
public:
};

class ns1__HostDatastoreBrowserSearchSpec : public ns1__DynamicData {
public:
    std::vector<ns1__FileQuery*> query 0;
    ns1__FileQueryFlags* details 0;
    bool* searchCaseInsensitive 0;
    std::vector<std::string> matchPattern 0;
    bool* sortFoldersFirst 0;
};

class ns1__FileInfo : public ns1__DynamicData {
public:
    // Relative to folderPath of the enclosing results, so the two together make the full datastore
    // path.
    std::string path 1;
    std::string* friendlyName 0;
    LONG64* fileSize 0;
    std::string* modification 0;
};

class ns1__FolderFileInfo : public ns1__FileInfo {
public:
};
class ns1__VmDiskFileInfo : public ns1__FileInfo {
public:
    std::string* diskType 0;
    // In KB and the size the guest sees, whereas the inherited fileSize is the space in bytes on
    // the datastore.
    LONG64* capacityKb 0;
};

class ns1__HostDatastoreBrowserSearchResults : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* datastore 0;
    std::string folderPath 0;
    std::vector<ns1__FileInfo*> file 0;
};

// Requests and responses, one pair per operation.
class _ns1__RetrieveServiceContent {
public:
    // gSOAP writes _USCORE for an underscore, so the element is "_this": the object the operation
    // is called on. Each request has it, and it must be set before sending.
    ns1__ManagedObjectReference* _USCOREthis 1;
};
class _ns1__RetrieveServiceContentResponse {
public:
    // Points into memory of the soap context and is gone after soap_destroy and soap_end; copy out
    // what must outlive them.
    ns1__ServiceContent* returnval 0;
};

class _ns1__Login {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string userName 1;
    std::string password 1;
    std::string* locale 0;
};
class _ns1__LoginResponse {
public:
    ns1__UserSession* returnval 0;
};

class _ns1__Logout {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};
// Carries no data, so the call's status is the only sign of success.
class _ns1__LogoutResponse {
public:
};

class _ns1__RetrievePropertiesEx {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::vector<ns1__PropertyFilterSpec*> specSet 1;
    // Mandatory although a pointer: give an empty ns1__RetrieveOptions when no limit is wanted.
    ns1__RetrieveOptions* options 1;
};
class _ns1__RetrievePropertiesExResponse {
public:
    ns1__RetrieveResult* returnval 0;
};

class _ns1__CreateFilter {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__PropertyFilterSpec* spec 1;
    // True lets the host report changes to parts of a property, false only whole properties.
    bool partialUpdates 1;
};
class _ns1__CreateFilterResponse {
public:
    // Keep it: it is the _USCOREthis for DestroyPropertyFilter, and it marks this filter's entries
    // in the update sets.
    ns1__ManagedObjectReference* returnval 0;
};

class _ns1__WaitForUpdatesEx {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string* version 0;
    ns1__WaitOptions* options 0;
};
class _ns1__WaitForUpdatesExResponse {
public:
    // Null when the wait ran out without a change, which is a normal answer; the next wait then
    // uses the old version.
    ns1__UpdateSet* returnval 0;
};

class _ns1__DestroyPropertyFilter {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};
class _ns1__DestroyPropertyFilterResponse {
public:
};

class _ns1__QueryConfigTarget {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* host 0;
};
class _ns1__QueryConfigTargetResponse {
public:
    ns1__ConfigTarget* returnval 0;
};

class _ns1__QueryConfigOptionDescriptor {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};
class _ns1__QueryConfigOptionDescriptorResponse {
public:
    std::vector<ns1__VirtualMachineConfigOptionDescriptor*> returnval 0;
};

class _ns1__QueryConfigOption {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // A key from QueryConfigOptionDescriptor; null asks for the host's default option.
    std::string* key 0;
    ns1__ManagedObjectReference* host 0;
};
class _ns1__QueryConfigOptionResponse {
public:
    ns1__VirtualMachineConfigOption* returnval 0;
};

// The wire name is CreateVM_Task. Like the other _Task operations it only starts the work: the
// reply is a reference to the task, and success or failure shows later in its ns1__TaskInfo.
class _ns1__CreateVM_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__VirtualMachineConfigSpec* config 1;
    // Creation needs a resource pool, while the host may be left null.
    ns1__ManagedObjectReference* pool 1;
    ns1__ManagedObjectReference* host 0;
};
class _ns1__CreateVM_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

class _ns1__ReconfigVM_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__VirtualMachineConfigSpec* spec 1;
};
class _ns1__ReconfigVM_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

class _ns1__CreateSnapshot_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::string name 1;
    std::string* description 0;
    // Whether the memory of the running VM is saved too; quiesce instead asks the guest to bring
    // its file systems to a consistent state.
    bool memory 1;
    bool quiesce 1;
};
class _ns1__CreateSnapshot_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

class _ns1__RemoveSnapshot_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // True also removes the snapshots below this one; consolidate concerns merging the disks, and
    // null leaves that to the host.
    bool removeChildren 1;
    bool* consolidate 0;
};
class _ns1__RemoveSnapshot_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

// Works on whatever object _USCOREthis names; for a VM, it deletes the disk files still attached
// as well, so disks to be kept must be detached first.
class _ns1__Destroy_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};
class _ns1__Destroy_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

class _ns1__SearchDatastore_USCORETask {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    // The folder to search, in the bracket form, such as "[datastore1] vm".
    std::string datastorePath 1;
    ns1__HostDatastoreBrowserSearchSpec* searchSpec 0;
};
class _ns1__SearchDatastore_USCORETaskResponse {
public:
    ns1__ManagedObjectReference* returnval 0;
};

//gsoap ns1 service method-action: RetrieveServiceContent "urn:vim25/6.7"
int __ns1__RetrieveServiceContent(_ns1__RetrieveServiceContent* ns1__RetrieveServiceContent,
                                  _ns1__RetrieveServiceContentResponse& ns1__RetrieveServiceContentResponse);
//gsoap ns1 service method-action: Login "urn:vim25/6.7"
int __ns1__Login(_ns1__Login* ns1__Login, _ns1__LoginResponse& ns1__LoginResponse);
//gsoap ns1 service method-action: Logout "urn:vim25/6.7"
int __ns1__Logout(_ns1__Logout* ns1__Logout, _ns1__LogoutResponse& ns1__LogoutResponse);
//gsoap ns1 service method-action: RetrievePropertiesEx "urn:vim25/6.7"
int __ns1__RetrievePropertiesEx(_ns1__RetrievePropertiesEx* ns1__RetrievePropertiesEx,
                                _ns1__RetrievePropertiesExResponse& ns1__RetrievePropertiesExResponse);
//gsoap ns1 service method-action: CreateFilter "urn:vim25/6.7"
int __ns1__CreateFilter(_ns1__CreateFilter* ns1__CreateFilter, _ns1__CreateFilterResponse& ns1__CreateFilterResponse);
//gsoap ns1 service method-action: WaitForUpdatesEx "urn:vim25/6.7"
int __ns1__WaitForUpdatesEx(_ns1__WaitForUpdatesEx* ns1__WaitForUpdatesEx,
                            _ns1__WaitForUpdatesExResponse& ns1__WaitForUpdatesExResponse);
//gsoap ns1 service method-action: DestroyPropertyFilter "urn:vim25/6.7"
int __ns1__DestroyPropertyFilter(_ns1__DestroyPropertyFilter* ns1__DestroyPropertyFilter,
                                 _ns1__DestroyPropertyFilterResponse& ns1__DestroyPropertyFilterResponse);
//gsoap ns1 service method-action: QueryConfigTarget "urn:vim25/6.7"
int __ns1__QueryConfigTarget(_ns1__QueryConfigTarget* ns1__QueryConfigTarget,
                             _ns1__QueryConfigTargetResponse& ns1__QueryConfigTargetResponse);
//gsoap ns1 service method-action: QueryConfigOptionDescriptor "urn:vim25/6.7"
int __ns1__QueryConfigOptionDescriptor(
    _ns1__QueryConfigOptionDescriptor* ns1__QueryConfigOptionDescriptor,
    _ns1__QueryConfigOptionDescriptorResponse& ns1__QueryConfigOptionDescriptorResponse);
//gsoap ns1 service method-action: QueryConfigOption "urn:vim25/6.7"
int __ns1__QueryConfigOption(_ns1__QueryConfigOption* ns1__QueryConfigOption,
                             _ns1__QueryConfigOptionResponse& ns1__QueryConfigOptionResponse);
//gsoap ns1 service method-action: CreateVM_USCORETask "urn:vim25/6.7"
int __ns1__CreateVM_USCORETask(_ns1__CreateVM_USCORETask* ns1__CreateVM_USCORETask,
                               _ns1__CreateVM_USCORETaskResponse& ns1__CreateVM_USCORETaskResponse);
//gsoap ns1 service method-action: ReconfigVM_USCORETask "urn:vim25/6.7"
int __ns1__ReconfigVM_USCORETask(_ns1__ReconfigVM_USCORETask* ns1__ReconfigVM_USCORETask,
                                 _ns1__ReconfigVM_USCORETaskResponse& ns1__ReconfigVM_USCORETaskResponse);
//gsoap ns1 service method-action: CreateSnapshot_USCORETask "urn:vim25/6.7"
int __ns1__CreateSnapshot_USCORETask(_ns1__CreateSnapshot_USCORETask* ns1__CreateSnapshot_USCORETask,
                                     _ns1__CreateSnapshot_USCORETaskResponse& ns1__CreateSnapshot_USCORETaskResponse);
//gsoap ns1 service method-action: RemoveSnapshot_USCORETask "urn:vim25/6.7"
int __ns1__RemoveSnapshot_USCORETask(_ns1__RemoveSnapshot_USCORETask* ns1__RemoveSnapshot_USCORETask,
                                     _ns1__RemoveSnapshot_USCORETaskResponse& ns1__RemoveSnapshot_USCORETaskResponse);
//gsoap ns1 service method-action: Destroy_USCORETask "urn:vim25/6.7"
int __ns1__Destroy_USCORETask(_ns1__Destroy_USCORETask* ns1__Destroy_USCORETask,
                              _ns1__Destroy_USCORETaskResponse& ns1__Destroy_USCORETaskResponse);
//gsoap ns1 service method-action: SearchDatastore_USCORETask "urn:vim25/6.7"
int __ns1__SearchDatastore_USCORETask(
    _ns1__SearchDatastore_USCORETask* ns1__SearchDatastore_USCORETask,
    _ns1__SearchDatastore_USCORETaskResponse& ns1__SearchDatastore_USCORETaskResponse);
