// The boot configuration repair of a copied Windows system disk: the boot
// manager of the disk's store is given a boot sequence that names the system
// recovery loader. The store is reached through a VMDK image's volumes (the
// disk kit) or through the volumes of a disk attached to this system, and is
// changed through the boot configuration provider of WMI ("root\wmi").
// Progress and failure lines go to standard error, without a line end.
#pragma once

#include <wbemidl.h>

#include <cstdint>
#include <string>
#include <vector>

class IImageFile;

// One WMI object with the connection it came from; empty when either is null.
class NBL_WMIObject {
public:
    NBL_WMIObject() = default;
    NBL_WMIObject(IWbemClassObject* object, IWbemServices* services); // takes a reference on both
    NBL_WMIObject(const NBL_WMIObject& other);
    NBL_WMIObject& operator=(const NBL_WMIObject& other);
    virtual ~NBL_WMIObject();

    bool IsEmpty() const { return !m_object || !m_services; }
    IWbemClassObject* Object() const { return m_object; }
    IWbemServices* Services() const { return m_services; }

    // Calls method on this object; the outputs and the parameters are
    // optional. 0, an HRESULT, or 21 for an empty object.
    HRESULT ExecMethod(const wchar_t* method, VARIANT* returnValue = nullptr, VARIANT* output = nullptr,
                       const wchar_t* name1 = nullptr, const VARIANT* value1 = nullptr, const wchar_t* name2 = nullptr,
                       const VARIANT* value2 = nullptr) const;
    std::wstring GetProperty(const wchar_t* name, HRESULT* code = nullptr) const;

protected:
    IWbemClassObject* m_object = nullptr;
    IWbemServices* m_services = nullptr;
};

class WmiConnection {
public:
    WmiConnection() = default;
    WmiConnection(const WmiConnection&) = delete;
    WmiConnection& operator=(const WmiConnection&) = delete;
    ~WmiConnection();
    int Connect(const wchar_t* server, const wchar_t* user, const wchar_t* password, const wchar_t* nameSpace);
    NBL_WMIObject GetClassObject() const; // the class "BCDStore"

private:
    IWbemLocator* m_locator = nullptr;
    IWbemServices* m_services = nullptr;
};

namespace BCD {

class BCDElement;

class BCDObject : public NBL_WMIObject {
public:
    using NBL_WMIObject::NBL_WMIObject;
    BCDElement GetElement() const; // the description (0x12000004)
    HRESULT SetObjectElement(const std::wstring& id) const; // the boot sequence (0x24000002)
    int32_t GetType() const;
    std::wstring GetId() const;
    HRESULT AddBootSequence(const BCDObject& other) const;
};

class BCDElement : public NBL_WMIObject {
public:
    BCDElement() = default;
    BCDElement(IWbemClassObject* object, IWbemServices* services, uint32_t type, const BCDObject& owner);
    std::wstring GetString() const;
    uint32_t Type() const { return m_type; }

private:
    uint32_t m_type = 0;
    BCDObject m_owner;
};

class BCDStore : public NBL_WMIObject {
public:
    explicit BCDStore(const std::wstring& path); // OpenStore; empty on failure
    HRESULT EnumerateObjects(uint32_t type, bool refresh);
    BCDObject GetBootMgr();
    const std::vector<BCDObject>& Objects() const { return m_objects; }

private:
    std::vector<BCDObject> m_objects;
};

} // namespace BCD

// 0, 110, 1168 or -1.
int32_t ActivateRepairModeInBCD(const std::wstring& storePath);
// A VMDK image with its disk open: 0, 14, 31, 110, 1117 or 4306.
int32_t ActivateRepairMode(IImageFile* image);
// An attached disk ("\\.\PhysicalDriveN", any letter case): 0, 110 or 1168.
int32_t ActivateRepairModeOnDisk(const std::wstring& diskPath);

int32_t GetDiskVolumes(const std::wstring& diskPath, std::vector<std::wstring>& volumes);
bool IsVolumeOnDisk(const std::wstring& volumePath, const std::wstring& diskPath);
std::wstring GetBcdPathOnVolume(const std::wstring& mountFolder, bool uefi);
std::wstring MakeMountPointDir(); // "MountPoint_<GUID>\"
std::wstring MakeMountPointName(); // "MountPoint_<GUID>"

// Registers the boot configuration provider of this system and installs the
// repairs into the disk endpoints' boot-repair hooks.
void InstallBootRepair();
