// The VirtualBox web service as the bridge and the simulated service speak
// it: SOAP 1.1, document/literal, namespace "http://www.virtualbox.org/",
// one request element <Interface>_<method> per operation with the object
// reference in <_this> and the parameters by name, and one response element
// <Interface>_<method>Response with the result in <returnval>. Enumerations
// travel as their names (plain strings here). soapcpp2 makes the client
// proxy vboxBindingProxy and the server skeleton from this header; only the
// operations the bridge calls are declared.

//gsoap vbox schema namespace: http://www.virtualbox.org/
//gsoap vbox schema form: unqualified
//gsoap vbox service name: vboxBinding
//gsoap vbox service style: document
//gsoap vbox service encoding: literal
//gsoap vbox service namespace: http://www.virtualbox.org/

#import "stlvector.h"

// One guest OS type of IPlatformProperties_getSupportedGuestOSTypes.
class vbox__IGuestOSType {
public:
    // The number after a member is gSOAP's minOccurs: 1 marks an element the schema requires, 0
    // one that may be absent. An absent optional string is left empty, so readers cannot tell it
    // from an element sent empty.
    std::string familyId 1;
    std::string familyDescription 0;
    // The identifier that IMachine_getOSTypeId returns and IVirtualBox_createMachine takes as
    // osTypeId; familyId groups these ids into families such as Windows or Linux.
    std::string id 1;
    std::string description 0;
    std::string platformArchitecture 1;
};

// One attachment of IMachine_getMediumAttachments.
class vbox__IMediumAttachment {
public:
    // Reference of the attached medium. A removable drive with nothing inserted is listed too,
    // with an empty reference, so test it before calling any IMedium operation.
    std::string medium 1;
    // The controller's name, not a reference. Passing it to IMachine_getStorageControllerByName
    // gives the object whose bus can be asked.
    std::string controller 0;
    int port 0;
    int device 0;
    // Device type by name, such as "HardDisk" or "DVD"; it tells disks from the other drives in
    // the same list.
    std::string type 1;
};

// IWebsessionManager_logon
class _vbox__IWebsessionManager_USCORElogon {
public:
    // The first call of a conversation, as it needs no object reference. The leading underscore in
    // the class name makes gSOAP treat it as a message element rather than a schema type, and
    // USCORE in a name is written as an underscore in the XML.
    std::string username 1;
    std::string password 1;
};
class _vbox__IWebsessionManager_USCORElogonResponse {
public:
    // Reference of the IVirtualBox object, which the IVirtualBox operations take as <_this>. It
    // belongs to this web session: after a logoff or the service's idle timeout, this and every
    // reference obtained through it stop working.
    std::string returnval 1;
};
//gsoap vbox service method-action: IWebsessionManager_USCORElogon ""
int __vbox__IWebsessionManager_USCORElogon(
    _vbox__IWebsessionManager_USCORElogon* vbox__IWebsessionManager_USCORElogon,
    _vbox__IWebsessionManager_USCORElogonResponse* vbox__IWebsessionManager_USCORElogonResponse);

// IWebsessionManager_getSessionObject
class _vbox__IWebsessionManager_USCOREgetSessionObject {
public:
    // Named differently from the other requests because the session manager itself has no
    // reference; the logon's result goes here.
    std::string refIVirtualBox 1;
};
class _vbox__IWebsessionManager_USCOREgetSessionObjectResponse {
public:
    // Reference of the ISession object that IMachine_lockMachine takes as its session.
    std::string returnval 1;
};
//gsoap vbox service method-action: IWebsessionManager_USCOREgetSessionObject ""
int __vbox__IWebsessionManager_USCOREgetSessionObject(
    _vbox__IWebsessionManager_USCOREgetSessionObject* vbox__IWebsessionManager_USCOREgetSessionObject,
    _vbox__IWebsessionManager_USCOREgetSessionObjectResponse* vbox__IWebsessionManager_USCOREgetSessionObjectResponse);

// IVirtualBox_getHost
class _vbox__IVirtualBox_USCOREgetHost {
public:
    std::string _USCOREthis 1;
};
class _vbox__IVirtualBox_USCOREgetHostResponse {
public:
    // Reference of the IHost object, needed to ask for the architecture.
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetHost ""
int __vbox__IVirtualBox_USCOREgetHost(
    _vbox__IVirtualBox_USCOREgetHost* vbox__IVirtualBox_USCOREgetHost,
    _vbox__IVirtualBox_USCOREgetHostResponse* vbox__IVirtualBox_USCOREgetHostResponse);

// IVirtualBox_getVersion
class _vbox__IVirtualBox_USCOREgetVersion {
public:
    std::string _USCOREthis 1;
};
class _vbox__IVirtualBox_USCOREgetVersionResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetVersion ""
int __vbox__IVirtualBox_USCOREgetVersion(
    _vbox__IVirtualBox_USCOREgetVersion* vbox__IVirtualBox_USCOREgetVersion,
    _vbox__IVirtualBox_USCOREgetVersionResponse* vbox__IVirtualBox_USCOREgetVersionResponse);

// IVirtualBox_getSystemProperties
class _vbox__IVirtualBox_USCOREgetSystemProperties {
public:
    std::string _USCOREthis 1;
};
class _vbox__IVirtualBox_USCOREgetSystemPropertiesResponse {
public:
    // Only a step on the way: the default machine folder is read from the object this refers to.
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetSystemProperties ""
int __vbox__IVirtualBox_USCOREgetSystemProperties(
    _vbox__IVirtualBox_USCOREgetSystemProperties* vbox__IVirtualBox_USCOREgetSystemProperties,
    _vbox__IVirtualBox_USCOREgetSystemPropertiesResponse* vbox__IVirtualBox_USCOREgetSystemPropertiesResponse);

// ISystemProperties_getDefaultMachineFolder
class _vbox__ISystemProperties_USCOREgetDefaultMachineFolder {
public:
    std::string _USCOREthis 1;
};
class _vbox__ISystemProperties_USCOREgetDefaultMachineFolderResponse {
public:
    // A path on the machine where the service runs, in that system's syntax, so it cannot be
    // checked or opened with local file calls on a remote client.
    std::string returnval 1;
};
//gsoap vbox service method-action: ISystemProperties_USCOREgetDefaultMachineFolder ""
int __vbox__ISystemProperties_USCOREgetDefaultMachineFolder(
    _vbox__ISystemProperties_USCOREgetDefaultMachineFolder* vbox__ISystemProperties_USCOREgetDefaultMachineFolder,
    _vbox__ISystemProperties_USCOREgetDefaultMachineFolderResponse*
        vbox__ISystemProperties_USCOREgetDefaultMachineFolderResponse);

// IHost_getArchitecture
class _vbox__IHost_USCOREgetArchitecture {
public:
    std::string _USCOREthis 1;
};
class _vbox__IHost_USCOREgetArchitectureResponse {
public:
    // The architecture by name, such as "x86". It is the value that
    // IVirtualBox_getPlatformProperties expects as its platform, and createMachine takes the same
    // enumeration.
    std::string returnval 1;
};
//gsoap vbox service method-action: IHost_USCOREgetArchitecture ""
int __vbox__IHost_USCOREgetArchitecture(
    _vbox__IHost_USCOREgetArchitecture* vbox__IHost_USCOREgetArchitecture,
    _vbox__IHost_USCOREgetArchitectureResponse* vbox__IHost_USCOREgetArchitectureResponse);

// IVirtualBox_getPlatformProperties
class _vbox__IVirtualBox_USCOREgetPlatformProperties {
public:
    std::string _USCOREthis 1;
    // Selects which platform's properties are returned, so the guest OS types listed afterwards
    // are those for this architecture.
    std::string platform 1;
};
class _vbox__IVirtualBox_USCOREgetPlatformPropertiesResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetPlatformProperties ""
int __vbox__IVirtualBox_USCOREgetPlatformProperties(
    _vbox__IVirtualBox_USCOREgetPlatformProperties* vbox__IVirtualBox_USCOREgetPlatformProperties,
    _vbox__IVirtualBox_USCOREgetPlatformPropertiesResponse* vbox__IVirtualBox_USCOREgetPlatformPropertiesResponse);

// IPlatformProperties_getSupportedGuestOSTypes
class _vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypes {
public:
    std::string _USCOREthis 1;
};
class _vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypesResponse {
public:
    // Repeated <returnval> elements, one per type. With none in the response the vector is simply
    // empty, which is not an error.
    std::vector<vbox__IGuestOSType> returnval 0;
};
//gsoap vbox service method-action: IPlatformProperties_USCOREgetSupportedGuestOSTypes ""
int __vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypes(
    _vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypes* vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypes,
    _vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypesResponse*
        vbox__IPlatformProperties_USCOREgetSupportedGuestOSTypesResponse);

// IVirtualBox_getMachines
class _vbox__IVirtualBox_USCOREgetMachines {
public:
    std::string _USCOREthis 1;
};
class _vbox__IVirtualBox_USCOREgetMachinesResponse {
public:
    // References of the registered machines. A machine whose settings cannot be read is listed as
    // well, and most getters on it answer with a fault, so a caller that walks the list should
    // expect single machines to fail.
    std::vector<std::string> returnval 0;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetMachines ""
int __vbox__IVirtualBox_USCOREgetMachines(
    _vbox__IVirtualBox_USCOREgetMachines* vbox__IVirtualBox_USCOREgetMachines,
    _vbox__IVirtualBox_USCOREgetMachinesResponse* vbox__IVirtualBox_USCOREgetMachinesResponse);

// IMachine_getName
class _vbox__IMachine_USCOREgetName {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetNameResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetName ""
int __vbox__IMachine_USCOREgetName(_vbox__IMachine_USCOREgetName* vbox__IMachine_USCOREgetName,
                                   _vbox__IMachine_USCOREgetNameResponse* vbox__IMachine_USCOREgetNameResponse);

// IMachine_getFirmwareSettings
class _vbox__IMachine_USCOREgetFirmwareSettings {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetFirmwareSettingsResponse {
public:
    // The firmware type is not on the machine itself but on this separate object, so reading or
    // setting it takes two calls.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetFirmwareSettings ""
int __vbox__IMachine_USCOREgetFirmwareSettings(
    _vbox__IMachine_USCOREgetFirmwareSettings* vbox__IMachine_USCOREgetFirmwareSettings,
    _vbox__IMachine_USCOREgetFirmwareSettingsResponse* vbox__IMachine_USCOREgetFirmwareSettingsResponse);

// IFirmwareSettings_getFirmwareType
class _vbox__IFirmwareSettings_USCOREgetFirmwareType {
public:
    std::string _USCOREthis 1;
};
class _vbox__IFirmwareSettings_USCOREgetFirmwareTypeResponse {
public:
    // EFI has several names, such as "EFI", "EFI32" and "EFI64", so a comparison with a single one
    // misses the others.
    std::string returnval 1;
};
//gsoap vbox service method-action: IFirmwareSettings_USCOREgetFirmwareType ""
int __vbox__IFirmwareSettings_USCOREgetFirmwareType(
    _vbox__IFirmwareSettings_USCOREgetFirmwareType* vbox__IFirmwareSettings_USCOREgetFirmwareType,
    _vbox__IFirmwareSettings_USCOREgetFirmwareTypeResponse* vbox__IFirmwareSettings_USCOREgetFirmwareTypeResponse);

// IMachine_getMediumAttachments
class _vbox__IMachine_USCOREgetMediumAttachments {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetMediumAttachmentsResponse {
public:
    // One entry for each attached device, drives without a medium included.
    std::vector<vbox__IMediumAttachment> returnval 0;
};
//gsoap vbox service method-action: IMachine_USCOREgetMediumAttachments ""
int __vbox__IMachine_USCOREgetMediumAttachments(
    _vbox__IMachine_USCOREgetMediumAttachments* vbox__IMachine_USCOREgetMediumAttachments,
    _vbox__IMachine_USCOREgetMediumAttachmentsResponse* vbox__IMachine_USCOREgetMediumAttachmentsResponse);

// IMachine_getStorageControllerByName
class _vbox__IMachine_USCOREgetStorageControllerByName {
public:
    std::string _USCOREthis 1;
    // Must be the exact name from the attachment's controller field; an unknown name is answered
    // with a fault.
    std::string name 1;
};
class _vbox__IMachine_USCOREgetStorageControllerByNameResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetStorageControllerByName ""
int __vbox__IMachine_USCOREgetStorageControllerByName(
    _vbox__IMachine_USCOREgetStorageControllerByName* vbox__IMachine_USCOREgetStorageControllerByName,
    _vbox__IMachine_USCOREgetStorageControllerByNameResponse* vbox__IMachine_USCOREgetStorageControllerByNameResponse);

// IStorageController_getBus
class _vbox__IStorageController_USCOREgetBus {
public:
    std::string _USCOREthis 1;
};
class _vbox__IStorageController_USCOREgetBusResponse {
public:
    // The bus by name, the form in which OracleUtils::Disk::bus holds it.
    std::string returnval 1;
};
//gsoap vbox service method-action: IStorageController_USCOREgetBus ""
int __vbox__IStorageController_USCOREgetBus(
    _vbox__IStorageController_USCOREgetBus* vbox__IStorageController_USCOREgetBus,
    _vbox__IStorageController_USCOREgetBusResponse* vbox__IStorageController_USCOREgetBusResponse);

// IMedium_getName
class _vbox__IMedium_USCOREgetName {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREgetNameResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREgetName ""
int __vbox__IMedium_USCOREgetName(_vbox__IMedium_USCOREgetName* vbox__IMedium_USCOREgetName,
                                  _vbox__IMedium_USCOREgetNameResponse* vbox__IMedium_USCOREgetNameResponse);

// IMedium_getLocation
class _vbox__IMedium_USCOREgetLocation {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREgetLocationResponse {
public:
    // Full path on the service's host. For a disk with snapshots this is the file of the medium
    // asked about, which can be a differencing image and not the base.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREgetLocation ""
int __vbox__IMedium_USCOREgetLocation(
    _vbox__IMedium_USCOREgetLocation* vbox__IMedium_USCOREgetLocation,
    _vbox__IMedium_USCOREgetLocationResponse* vbox__IMedium_USCOREgetLocationResponse);

// IMedium_getVariant
class _vbox__IMedium_USCOREgetVariant {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREgetVariantResponse {
public:
    // A set of flags sent as a list of names. A preallocated medium has "Fixed" among them, so a
    // dynamic one is recognised by its absence.
    std::vector<std::string> returnval 0;
};
//gsoap vbox service method-action: IMedium_USCOREgetVariant ""
int __vbox__IMedium_USCOREgetVariant(_vbox__IMedium_USCOREgetVariant* vbox__IMedium_USCOREgetVariant,
                                     _vbox__IMedium_USCOREgetVariantResponse* vbox__IMedium_USCOREgetVariantResponse);

// IMedium_getLogicalSize
class _vbox__IMedium_USCOREgetLogicalSize {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREgetLogicalSizeResponse {
public:
    // Size in bytes as the guest sees it, not the space the file takes on the host. LONG64 is
    // needed because disks exceed the 32-bit range at 2 GiB.
    LONG64 returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREgetLogicalSize ""
int __vbox__IMedium_USCOREgetLogicalSize(
    _vbox__IMedium_USCOREgetLogicalSize* vbox__IMedium_USCOREgetLogicalSize,
    _vbox__IMedium_USCOREgetLogicalSizeResponse* vbox__IMedium_USCOREgetLogicalSizeResponse);

// IMachine_getSnapshotFolder
class _vbox__IMachine_USCOREgetSnapshotFolder {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetSnapshotFolderResponse {
public:
    // A full path on the service's host, as with the other folders.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetSnapshotFolder ""
int __vbox__IMachine_USCOREgetSnapshotFolder(
    _vbox__IMachine_USCOREgetSnapshotFolder* vbox__IMachine_USCOREgetSnapshotFolder,
    _vbox__IMachine_USCOREgetSnapshotFolderResponse* vbox__IMachine_USCOREgetSnapshotFolderResponse);

// IMachine_getMemorySize
class _vbox__IMachine_USCOREgetMemorySize {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetMemorySizeResponse {
public:
    // In megabytes, so 4096 means 4 GiB.
    unsigned int returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetMemorySize ""
int __vbox__IMachine_USCOREgetMemorySize(
    _vbox__IMachine_USCOREgetMemorySize* vbox__IMachine_USCOREgetMemorySize,
    _vbox__IMachine_USCOREgetMemorySizeResponse* vbox__IMachine_USCOREgetMemorySizeResponse);

// IMachine_getCPUCount
class _vbox__IMachine_USCOREgetCPUCount {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetCPUCountResponse {
public:
    unsigned int returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetCPUCount ""
int __vbox__IMachine_USCOREgetCPUCount(
    _vbox__IMachine_USCOREgetCPUCount* vbox__IMachine_USCOREgetCPUCount,
    _vbox__IMachine_USCOREgetCPUCountResponse* vbox__IMachine_USCOREgetCPUCountResponse);

// IMachine_getOSTypeId
class _vbox__IMachine_USCOREgetOSTypeId {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetOSTypeIdResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetOSTypeId ""
int __vbox__IMachine_USCOREgetOSTypeId(
    _vbox__IMachine_USCOREgetOSTypeId* vbox__IMachine_USCOREgetOSTypeId,
    _vbox__IMachine_USCOREgetOSTypeIdResponse* vbox__IMachine_USCOREgetOSTypeIdResponse);

// IMachine_getState
class _vbox__IMachine_USCOREgetState {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetStateResponse {
public:
    // A state name such as "PoweredOff", "Saved" or "Running". Several states mean that no guest
    // is executing, so test for the whole group and not for "PoweredOff" alone.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetState ""
int __vbox__IMachine_USCOREgetState(_vbox__IMachine_USCOREgetState* vbox__IMachine_USCOREgetState,
                                    _vbox__IMachine_USCOREgetStateResponse* vbox__IMachine_USCOREgetStateResponse);

// IVirtualBox_getHardDisks
class _vbox__IVirtualBox_USCOREgetHardDisks {
public:
    std::string _USCOREthis 1;
};
class _vbox__IVirtualBox_USCOREgetHardDisksResponse {
public:
    // Holds base media only; differencing images hang below them as children and do not appear in
    // this list.
    std::vector<std::string> returnval 0;
};
//gsoap vbox service method-action: IVirtualBox_USCOREgetHardDisks ""
int __vbox__IVirtualBox_USCOREgetHardDisks(
    _vbox__IVirtualBox_USCOREgetHardDisks* vbox__IVirtualBox_USCOREgetHardDisks,
    _vbox__IVirtualBox_USCOREgetHardDisksResponse* vbox__IVirtualBox_USCOREgetHardDisksResponse);

// IVirtualBox_createMedium
class _vbox__IVirtualBox_USCOREcreateMedium {
public:
    std::string _USCOREthis 1;
    // The storage format by name, for example "VDI" or "VMDK".
    std::string format 1;
    std::string location 1;
    std::string accessMode 1;
    // Field names become the XML element names, so this spelling is part of the protocol and
    // cannot be tidied up here.
    std::string aDeviceTypeType 1;
};
class _vbox__IVirtualBox_USCOREcreateMediumResponse {
public:
    // The medium object alone: no storage exists until IMedium_createBaseStorage is called on this
    // reference and its progress has completed.
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREcreateMedium ""
int __vbox__IVirtualBox_USCOREcreateMedium(
    _vbox__IVirtualBox_USCOREcreateMedium* vbox__IVirtualBox_USCOREcreateMedium,
    _vbox__IVirtualBox_USCOREcreateMediumResponse* vbox__IVirtualBox_USCOREcreateMediumResponse);

// IVirtualBox_openMedium
class _vbox__IVirtualBox_USCOREopenMedium {
public:
    std::string _USCOREthis 1;
    std::string location 1;
    std::string deviceType 1;
    std::string accessMode 1;
    // True gives the opened medium a new UUID, which allows a copy of an already known disk to be
    // opened without a clash of identifiers.
    bool forceNewUuid 1;
};
class _vbox__IVirtualBox_USCOREopenMediumResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREopenMedium ""
int __vbox__IVirtualBox_USCOREopenMedium(
    _vbox__IVirtualBox_USCOREopenMedium* vbox__IVirtualBox_USCOREopenMedium,
    _vbox__IVirtualBox_USCOREopenMediumResponse* vbox__IVirtualBox_USCOREopenMediumResponse);

// IMachine_lockMachine
class _vbox__IMachine_USCORElockMachine {
public:
    std::string _USCOREthis 1;
    // The session object from getSessionObject. It can hold one machine at a time, so it must be
    // unlocked before it is used for another.
    std::string session 1;
    // "Write" asks for exclusive access and fails while another session holds the machine;
    // "Shared" can join a running one.
    std::string lockType 1;
};
// An operation without a result still needs its response element, hence the empty class. Failure
// shows only as a SOAP fault in the status of the call.
class _vbox__IMachine_USCORElockMachineResponse {
public:
};
//gsoap vbox service method-action: IMachine_USCORElockMachine ""
int __vbox__IMachine_USCORElockMachine(
    _vbox__IMachine_USCORElockMachine* vbox__IMachine_USCORElockMachine,
    _vbox__IMachine_USCORElockMachineResponse* vbox__IMachine_USCORElockMachineResponse);

// ISession_getMachine
class _vbox__ISession_USCOREgetMachine {
public:
    std::string _USCOREthis 1;
};
class _vbox__ISession_USCOREgetMachineResponse {
public:
    // The changeable copy of the locked machine. Settings of a registered machine must be altered
    // through this reference, as the one used for locking refuses changes.
    std::string returnval 1;
};
//gsoap vbox service method-action: ISession_USCOREgetMachine ""
int __vbox__ISession_USCOREgetMachine(
    _vbox__ISession_USCOREgetMachine* vbox__ISession_USCOREgetMachine,
    _vbox__ISession_USCOREgetMachineResponse* vbox__ISession_USCOREgetMachineResponse);

// ISession_unlockMachine
class _vbox__ISession_USCOREunlockMachine {
public:
    // Changes that were not saved with IMachine_saveSettings are dropped when the lock goes, so
    // the save has to come first.
    std::string _USCOREthis 1;
};
class _vbox__ISession_USCOREunlockMachineResponse {
public:
};
//gsoap vbox service method-action: ISession_USCOREunlockMachine ""
int __vbox__ISession_USCOREunlockMachine(
    _vbox__ISession_USCOREunlockMachine* vbox__ISession_USCOREunlockMachine,
    _vbox__ISession_USCOREunlockMachineResponse* vbox__ISession_USCOREunlockMachineResponse);

// IMedium_resize
class _vbox__IMedium_USCOREresize {
public:
    std::string _USCOREthis 1;
    // The new size in bytes, not the amount to add.
    LONG64 logicalSize 1;
};
class _vbox__IMedium_USCOREresizeResponse {
public:
    // Reference of an IProgress object. The call returns while the work goes on, so success is
    // known only after waitForCompletion and getResultCode.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREresize ""
int __vbox__IMedium_USCOREresize(_vbox__IMedium_USCOREresize* vbox__IMedium_USCOREresize,
                                 _vbox__IMedium_USCOREresizeResponse* vbox__IMedium_USCOREresizeResponse);

// IMedium_createBaseStorage
class _vbox__IMedium_USCOREcreateBaseStorage {
public:
    std::string _USCOREthis 1;
    LONG64 logicalSize 1;
    // Variant names as in IMedium_getVariant; "Fixed" allocates the whole size at once, which
    // makes the operation take much longer.
    std::vector<std::string> variant 0;
};
class _vbox__IMedium_USCOREcreateBaseStorageResponse {
public:
    // An IProgress reference, to be awaited before the medium is opened for I/O.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREcreateBaseStorage ""
int __vbox__IMedium_USCOREcreateBaseStorage(
    _vbox__IMedium_USCOREcreateBaseStorage* vbox__IMedium_USCOREcreateBaseStorage,
    _vbox__IMedium_USCOREcreateBaseStorageResponse* vbox__IMedium_USCOREcreateBaseStorageResponse);

// IProgress_waitForCompletion
class _vbox__IProgress_USCOREwaitForCompletion {
public:
    std::string _USCOREthis 1;
    // Milliseconds, with a negative value for no limit. Reaching the limit is not a fault, so a
    // normal return does not prove that the work is finished. A long wait also keeps the HTTP
    // request open, and the client's receive timeout must allow for it.
    int timeout 1;
};
class _vbox__IProgress_USCOREwaitForCompletionResponse {
public:
};
//gsoap vbox service method-action: IProgress_USCOREwaitForCompletion ""
int __vbox__IProgress_USCOREwaitForCompletion(
    _vbox__IProgress_USCOREwaitForCompletion* vbox__IProgress_USCOREwaitForCompletion,
    _vbox__IProgress_USCOREwaitForCompletionResponse* vbox__IProgress_USCOREwaitForCompletionResponse);

// IProgress_getResultCode
class _vbox__IProgress_USCOREgetResultCode {
public:
    std::string _USCOREthis 1;
};
class _vbox__IProgress_USCOREgetResultCodeResponse {
public:
    // Zero is success and a negative value a failure code. It can be read only once the operation
    // has completed.
    int returnval 1;
};
//gsoap vbox service method-action: IProgress_USCOREgetResultCode ""
int __vbox__IProgress_USCOREgetResultCode(
    _vbox__IProgress_USCOREgetResultCode* vbox__IProgress_USCOREgetResultCode,
    _vbox__IProgress_USCOREgetResultCodeResponse* vbox__IProgress_USCOREgetResultCodeResponse);

// IMedium_openForIO
class _vbox__IMedium_USCOREopenForIO {
public:
    std::string _USCOREthis 1;
    // False opens the medium for reading only, which is enough for IMediumIO_read.
    bool writable 1;
    // For encrypted media; left empty for others, but the element itself is still sent.
    std::string password 1;
};
class _vbox__IMedium_USCOREopenForIOResponse {
public:
    // Reference of an IMediumIO object. The medium stays in use until IMediumIO_close is called on
    // it, which blocks operations such as deleting its storage.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREopenForIO ""
int __vbox__IMedium_USCOREopenForIO(_vbox__IMedium_USCOREopenForIO* vbox__IMedium_USCOREopenForIO,
                                    _vbox__IMedium_USCOREopenForIOResponse* vbox__IMedium_USCOREopenForIOResponse);

// IMedium_compact
class _vbox__IMedium_USCOREcompact {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREcompactResponse {
public:
    // An IProgress reference; compacting a large image can run for a long time after this answer.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREcompact ""
int __vbox__IMedium_USCOREcompact(_vbox__IMedium_USCOREcompact* vbox__IMedium_USCOREcompact,
                                  _vbox__IMedium_USCOREcompactResponse* vbox__IMedium_USCOREcompactResponse);

// IMedium_deleteStorage
class _vbox__IMedium_USCOREdeleteStorage {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMedium_USCOREdeleteStorageResponse {
public:
    // An IProgress reference again. The service refuses to delete a medium that is still attached
    // to a machine, so detach it or leave it unattached first.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMedium_USCOREdeleteStorage ""
int __vbox__IMedium_USCOREdeleteStorage(
    _vbox__IMedium_USCOREdeleteStorage* vbox__IMedium_USCOREdeleteStorage,
    _vbox__IMedium_USCOREdeleteStorageResponse* vbox__IMedium_USCOREdeleteStorageResponse);

// IMediumIO_write
class _vbox__IMediumIO_USCOREwrite {
public:
    std::string _USCOREthis 1;
    // Byte position on the virtual disk, not in the image file.
    LONG64 offset 1;
    // Base64 text, since the web service carries byte arrays this way. Being a plain string, it is
    // not encoded by gSOAP, so the caller must do it: 65536 bytes become 21846 groups of four, or
    // 87384 characters.
    std::string data 1;
};
class _vbox__IMediumIO_USCOREwriteResponse {
public:
    // Number of bytes written, counted before encoding. It may be less than what was sent, so
    // compare it and continue from offset plus this count.
    unsigned int returnval 1;
};
//gsoap vbox service method-action: IMediumIO_USCOREwrite ""
int __vbox__IMediumIO_USCOREwrite(_vbox__IMediumIO_USCOREwrite* vbox__IMediumIO_USCOREwrite,
                                  _vbox__IMediumIO_USCOREwriteResponse* vbox__IMediumIO_USCOREwriteResponse);

// IMediumIO_read
class _vbox__IMediumIO_USCOREread {
public:
    std::string _USCOREthis 1;
    LONG64 offset 1;
    // Number of raw bytes wanted; the text that comes back is about a third longer.
    unsigned int size 1;
};
class _vbox__IMediumIO_USCOREreadResponse {
public:
    // Base64 text that the caller decodes. Take the length from the decoded data, as fewer bytes
    // than requested may arrive.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMediumIO_USCOREread ""
int __vbox__IMediumIO_USCOREread(_vbox__IMediumIO_USCOREread* vbox__IMediumIO_USCOREread,
                                 _vbox__IMediumIO_USCOREreadResponse* vbox__IMediumIO_USCOREreadResponse);

// IMediumIO_close
class _vbox__IMediumIO_USCOREclose {
public:
    // The IMediumIO reference from openForIO, not the medium's own.
    std::string _USCOREthis 1;
};
class _vbox__IMediumIO_USCOREcloseResponse {
public:
};
//gsoap vbox service method-action: IMediumIO_USCOREclose ""
int __vbox__IMediumIO_USCOREclose(_vbox__IMediumIO_USCOREclose* vbox__IMediumIO_USCOREclose,
                                  _vbox__IMediumIO_USCOREcloseResponse* vbox__IMediumIO_USCOREcloseResponse);

// IMachine_addStorageController
class _vbox__IMachine_USCOREaddStorageController {
public:
    std::string _USCOREthis 1;
    // Chosen by the caller and unique within the machine; IMachine_attachDevice finds the
    // controller by this name.
    std::string name 1;
    // A bus name from the same enumeration that IStorageController_getBus returns, such as "SATA".
    std::string connectionType 1;
};
class _vbox__IMachine_USCOREaddStorageControllerResponse {
public:
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREaddStorageController ""
int __vbox__IMachine_USCOREaddStorageController(
    _vbox__IMachine_USCOREaddStorageController* vbox__IMachine_USCOREaddStorageController,
    _vbox__IMachine_USCOREaddStorageControllerResponse* vbox__IMachine_USCOREaddStorageControllerResponse);

// IMachine_attachDevice
class _vbox__IMachine_USCOREattachDevice {
public:
    std::string _USCOREthis 1;
    std::string name 1;
    // Port and device together pick the slot. IDE has two ports with two devices each, so the
    // second channel's first drive is port 1, device 0; on SATA the device is always 0 and only
    // the port varies.
    int controllerPort 1;
    int device 1;
    // Must agree with the medium, so a disk image goes in as "HardDisk".
    std::string type 1;
    std::string medium 1;
};
class _vbox__IMachine_USCOREattachDeviceResponse {
public:
};
//gsoap vbox service method-action: IMachine_USCOREattachDevice ""
int __vbox__IMachine_USCOREattachDevice(
    _vbox__IMachine_USCOREattachDevice* vbox__IMachine_USCOREattachDevice,
    _vbox__IMachine_USCOREattachDeviceResponse* vbox__IMachine_USCOREattachDeviceResponse);

// IMachine_saveSettings
class _vbox__IMachine_USCOREsaveSettings {
public:
    // The reference from ISession_getMachine for a registered machine, since that is where the
    // pending changes are.
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREsaveSettingsResponse {
public:
};
//gsoap vbox service method-action: IMachine_USCOREsaveSettings ""
int __vbox__IMachine_USCOREsaveSettings(
    _vbox__IMachine_USCOREsaveSettings* vbox__IMachine_USCOREsaveSettings,
    _vbox__IMachine_USCOREsaveSettingsResponse* vbox__IMachine_USCOREsaveSettingsResponse);

// IVirtualBox_createMachine
class _vbox__IVirtualBox_USCOREcreateMachine {
public:
    std::string _USCOREthis 1;
    // May be empty, in which case the service derives the file's path from the machine's name and
    // its default folder.
    std::string settingsFile 1;
    std::string name 1;
    std::string platform 1;
    // Optional; without any group the machine lands in the root group.
    std::vector<std::string> groups 0;
    std::string osTypeId 1;
    std::string flags 1;
    // This and the next two fields concern encryption of the machine and are empty for a plain
    // one. They are required elements, so they are sent even then.
    std::string cipher 1;
    std::string passwordId 1;
    std::string password 1;
};
class _vbox__IVirtualBox_USCOREcreateMachineResponse {
public:
    // The new machine is not registered yet: getMachines does not list it, and its settings can be
    // changed on this reference without a session lock.
    std::string returnval 1;
};
//gsoap vbox service method-action: IVirtualBox_USCOREcreateMachine ""
int __vbox__IVirtualBox_USCOREcreateMachine(
    _vbox__IVirtualBox_USCOREcreateMachine* vbox__IVirtualBox_USCOREcreateMachine,
    _vbox__IVirtualBox_USCOREcreateMachineResponse* vbox__IVirtualBox_USCOREcreateMachineResponse);

// IMachine_getGraphicsAdapter
class _vbox__IMachine_USCOREgetGraphicsAdapter {
public:
    std::string _USCOREthis 1;
};
class _vbox__IMachine_USCOREgetGraphicsAdapterResponse {
public:
    // Graphics settings sit on this separate object, so the controller type and the video memory
    // are set through it and not on the machine.
    std::string returnval 1;
};
//gsoap vbox service method-action: IMachine_USCOREgetGraphicsAdapter ""
int __vbox__IMachine_USCOREgetGraphicsAdapter(
    _vbox__IMachine_USCOREgetGraphicsAdapter* vbox__IMachine_USCOREgetGraphicsAdapter,
    _vbox__IMachine_USCOREgetGraphicsAdapterResponse* vbox__IMachine_USCOREgetGraphicsAdapterResponse);

// IGraphicsAdapter_setGraphicsControllerType
class _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerType {
public:
    std::string _USCOREthis 1;
    // An enumeration name such as "VMSVGA"; an unknown name is rejected by the service, not by
    // this client.
    std::string graphicsControllerType 1;
};
class _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerTypeResponse {
public:
};
//gsoap vbox service method-action: IGraphicsAdapter_USCOREsetGraphicsControllerType ""
int __vbox__IGraphicsAdapter_USCOREsetGraphicsControllerType(
    _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerType* vbox__IGraphicsAdapter_USCOREsetGraphicsControllerType,
    _vbox__IGraphicsAdapter_USCOREsetGraphicsControllerTypeResponse*
        vbox__IGraphicsAdapter_USCOREsetGraphicsControllerTypeResponse);

// IGraphicsAdapter_setVRAMSize
class _vbox__IGraphicsAdapter_USCOREsetVRAMSize {
public:
    std::string _USCOREthis 1;
    // In megabytes.
    unsigned int VRAMSize 1;
};
class _vbox__IGraphicsAdapter_USCOREsetVRAMSizeResponse {
public:
};
//gsoap vbox service method-action: IGraphicsAdapter_USCOREsetVRAMSize ""
int __vbox__IGraphicsAdapter_USCOREsetVRAMSize(
    _vbox__IGraphicsAdapter_USCOREsetVRAMSize* vbox__IGraphicsAdapter_USCOREsetVRAMSize,
    _vbox__IGraphicsAdapter_USCOREsetVRAMSizeResponse* vbox__IGraphicsAdapter_USCOREsetVRAMSizeResponse);

// IFirmwareSettings_setFirmwareType
class _vbox__IFirmwareSettings_USCOREsetFirmwareType {
public:
    // The object from IMachine_getFirmwareSettings, taken from a machine reference that can be
    // changed.
    std::string _USCOREthis 1;
    std::string firmwareType 1;
};
class _vbox__IFirmwareSettings_USCOREsetFirmwareTypeResponse {
public:
};
//gsoap vbox service method-action: IFirmwareSettings_USCOREsetFirmwareType ""
int __vbox__IFirmwareSettings_USCOREsetFirmwareType(
    _vbox__IFirmwareSettings_USCOREsetFirmwareType* vbox__IFirmwareSettings_USCOREsetFirmwareType,
    _vbox__IFirmwareSettings_USCOREsetFirmwareTypeResponse* vbox__IFirmwareSettings_USCOREsetFirmwareTypeResponse);

// IMachine_setMemorySize
class _vbox__IMachine_USCOREsetMemorySize {
public:
    std::string _USCOREthis 1;
    // In megabytes, the unit that getMemorySize returns, so a value read from one machine can be
    // passed on unchanged.
    unsigned int memorySize 1;
};
class _vbox__IMachine_USCOREsetMemorySizeResponse {
public:
};
//gsoap vbox service method-action: IMachine_USCOREsetMemorySize ""
int __vbox__IMachine_USCOREsetMemorySize(
    _vbox__IMachine_USCOREsetMemorySize* vbox__IMachine_USCOREsetMemorySize,
    _vbox__IMachine_USCOREsetMemorySizeResponse* vbox__IMachine_USCOREsetMemorySizeResponse);

// IMachine_setCPUCount
class _vbox__IMachine_USCOREsetCPUCount {
public:
    std::string _USCOREthis 1;
    // The service checks the number against its own limits and answers with a fault if it is out
    // of range.
    unsigned int CPUCount 1;
};
class _vbox__IMachine_USCOREsetCPUCountResponse {
public:
};
//gsoap vbox service method-action: IMachine_USCOREsetCPUCount ""
int __vbox__IMachine_USCOREsetCPUCount(
    _vbox__IMachine_USCOREsetCPUCount* vbox__IMachine_USCOREsetCPUCount,
    _vbox__IMachine_USCOREsetCPUCountResponse* vbox__IMachine_USCOREsetCPUCountResponse);

// IVirtualBox_registerMachine
class _vbox__IVirtualBox_USCOREregisterMachine {
public:
    // The IVirtualBox reference; the machine to register is a parameter here, not the object
    // called.
    std::string _USCOREthis 1;
    // The reference from createMachine. Once registered, the machine appears in getMachines, and
    // further changes need lockMachine and the session's copy, so any setup done without a lock
    // belongs before this call.
    std::string machine 1;
};
class _vbox__IVirtualBox_USCOREregisterMachineResponse {
public:
};
//gsoap vbox service method-action: IVirtualBox_USCOREregisterMachine ""
int __vbox__IVirtualBox_USCOREregisterMachine(
    _vbox__IVirtualBox_USCOREregisterMachine* vbox__IVirtualBox_USCOREregisterMachine,
    _vbox__IVirtualBox_USCOREregisterMachineResponse* vbox__IVirtualBox_USCOREregisterMachineResponse);
