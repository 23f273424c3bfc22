// The platform table: one row per host type, with what the console, the
// conversion job and the window need to know of it. Code that asks "which
// converter talks to an ESXi host", "what does the console call Hyper-V" or
// "which endpoint writes a Proxmox disk" reads a row here instead of listing
// host types of its own. Adding a platform is a row here and its folder.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/kit/NewVmRecords.h"
#include "dux/endpoints/IDisk.h"
#include "dux/job/ConvertJob.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

class IConfigNewVM;
struct NewVmSource;

// How the console finds the disk of a disk copy on a source host.
enum class ConsoleSource {
    None, // the host is no source of the console
    LocalPath, // in_file_name is a drive, a volume or a file of this machine
    DiskOfVm, // in_file_name is the path of a disk of a listed VM, the VM's key opens it
    HostPath, // in_file_name is a path on the host, opened without a VM
    NamedVm, // in_vm_name names the VM, in_file_name one of its disks
};

// How the console writes a disk copy to a target host.
enum class ConsoleTarget {
    None, // no disk copy to this host (VM-to-VM only)
    LocalPath, // out_file_name on this machine
    NewDiskOfVm, // a new disk attached to out_vm_name, then written
    HostPath, // out_file_name on the host, written without a VM
    DiskOfVm, // a volume of out_vm_name, overwritten in place by the endpoint, which takes
    // out_file_type as its own keyword and reads shrink_out_disks
};

// How the console's whole-VM run writes a VM to a target host; the new VM's
// description goes with it. A run is the key of a caller's table of what it
// does for each run (In): it is neither compared nor switched on, so that
// what a run does is written once, in its entry.
class WholeVmRun {
public:
    static const WholeVmRun None; // the host takes no whole VM
    static const WholeVmRun CopyThenCreate; // the disks are written as files, the VM is made around them
    static const WholeVmRun CreateThenCopy; // the VM is made first, each copy becomes a medium of it
    // The VM is made on the first host and read back, its disks are written into it.
    static const WholeVmRun CreateThenRelist;
    static const WholeVmRun CreateWithPaths; // the VM is made with its disk paths, the disks are written to them
    static const WholeVmRun Upload; // the platform's own conversion uploads the disks

    constexpr WholeVmRun() = default;
    // The host takes whole VMs.
    constexpr bool Writes() const { return m_run != Run::None; }
    // The entry of a caller's table whose `run` is this run; null when none.
    template <class Table> auto In(const Table& table) const -> decltype(&*std::begin(table))
    {
        for (const auto& entry : table)
            if (entry.run.m_run == m_run)
                return &entry;
        return nullptr;
    }

private:
    enum class Run { None, CopyThenCreate, CreateThenCopy, CreateThenRelist, CreateWithPaths, Upload };
    constexpr explicit WholeVmRun(Run run) : m_run(run) { }
    Run m_run = Run::None;
};
inline constexpr WholeVmRun WholeVmRun::None{Run::None};
inline constexpr WholeVmRun WholeVmRun::CopyThenCreate{Run::CopyThenCreate};
inline constexpr WholeVmRun WholeVmRun::CreateThenCopy{Run::CreateThenCopy};
inline constexpr WholeVmRun WholeVmRun::CreateThenRelist{Run::CreateThenRelist};
inline constexpr WholeVmRun WholeVmRun::CreateWithPaths{Run::CreateWithPaths};
inline constexpr WholeVmRun WholeVmRun::Upload{Run::Upload};

// When the window's connection page of a host offers Next.
enum class ConnectButtons {
    Both, // Back and Next
    Credentials, // Next once a user and a password are entered
    HostName, // Next once the host is this machine or a plain DNS name (with a logon
    // of its own: once its user and password are entered too)
    Leave, // the buttons stay as the page before left them
};

// How the window's connection page of a host reports a failed connection.
enum class ConnectFailure {
    WrongLogin, // a fixed text: the host name or credentials are wrong
    Error, // the converter's error text, shown
    LoggedError, // the converter's error text, logged and shown, when it has one
};

// The window's connection page of a host (the clouds have pages of their own):
// its texts, its fields and what its steps do. The page's dialog and control
// ids are the window's.
struct ConnectPage {
    // The phrases of the host, user and password labels and of the header.
    const char* hostPhrase = nullptr;
    const char* userPhrase = nullptr;
    const char* passPhrase = nullptr;
    const char* title = nullptr;
    // The phrase of a box that takes the program's own logon in place of a
    // user and password; null: the page has no such box.
    const char* ownLogonPhrase = nullptr;
    // On activation, source and target, and on each change of a field.
    ConnectButtons onActive[2] = {ConnectButtons::Both, ConnectButtons::Both};
    ConnectButtons onChange = ConnectButtons::Both;
    // The converter is disconnected before each connection and when the page
    // goes; whether it connected is its state afterwards.
    bool reconnects = false;
    // A host certificate nobody trusts is shown and, once the user accepts
    // it, pinned and the login tried again.
    bool confirmsCertificate = false;
    // A source page hands its converter to the sheet before it connects.
    bool handsSourceFirst = false;
    ConnectFailure failure = ConnectFailure::WrongLogin;
    // A source of the platform is of its VM kind from the connection on (no
    // VM page chooses between a disk and a VM).
    bool sourceIsVmKind = false;
    // The image type of a target, fixed by the connection;
    // IMAGE_TYPE_UNKNOWN: the option pages choose.
    ImageFileType targetImage = IMAGE_TYPE_UNKNOWN;
};

// Where the window's folder page puts a disk copied into a VM of the
// platform, and how it proposes and picks the path.
enum class TargetFolder {
    None, // the platform has no folder page
    Datastore, // "[datastore] folder/name" among the datastores of the VM's host, a name the VM's folder has not taken
    HostFolder, // a folder of the host's volumes: the VM's "Virtual Hard Disks" folder
};

// The platform's choice on the window's two kind pages (where the source
// lies, where the result goes), after the physical machine and the local
// file.
struct KindPageChoice {
    // Its place among the platforms' choices, from 1; 0: the window offers
    // no choice of the platform.
    int place = 0;
    // The phrases of its button and of the description under it.
    const char* phrase = nullptr;
    const char* descriptionPhrase = nullptr;
    // A target of the platform is a cloud: a whole source goes into it only
    // when the source reaches the clouds (SourceReachesClouds).
    bool cloud = false;
    // A 4K source (a 4K-aligned VHDX, a physical disk of 4096-byte sectors)
    // may go into a target of the platform; the others are not offered for it.
    bool takesFourKSources = false;
    // For a 4K source, a check of this choice moves to the first platform
    // that takes 4K sources; the others' checks move to the first choice left.
    bool fourKCheckMovesToFourKTarget = false;
};

struct Platform {
    // The console's keyword (lower case, in_host_type and out_host_type):
    // the name of the row wherever a caller asks for one platform by name;
    // null for a platform the console does not reach.
    const wchar_t* word = nullptr;
    // What the job core reads of the platform; the platform's ends point here.
    JobRow job{};
    // The kinds of the platform's disks and of its VMs as ends of a
    // conversion (a platform with one kind reaches its disks as its VMs);
    // Kind::None when it has none.
    Kind diskKind = Kind::None;
    Kind vmKind = Kind::None;
    // The type of the platform's records and converter (meaningless for the
    // local host, which has none).
    VMConverter::PlatformType records{};
    // What a new ESXi or Hyper-V VM that the window describes takes of a
    // source VM of these records.
    VMConverter::NewVmRecords newVm{};
    // The console's log line of a failed connection, for the source and for
    // the target (address, error text); null: no log line.
    const char* connectLog[2] = {nullptr, nullptr};
    ConsoleSource consoleSource = ConsoleSource::None;
    ConsoleTarget consoleTarget = ConsoleTarget::None;
    WholeVmRun wholeVm = WholeVmRun::None;
    // For a source of this platform, the whole-VM run disconnects the target
    // after the copy (a run that ends on its disks).
    bool disconnectsTarget = false;
    // For a source of this platform, a whole-VM run into files stops at the
    // first failed disk (the others write the rest).
    bool stopsAtFailedDisk = false;
    // For a source of this platform, the source disks are opened by their
    // file names and the target's keep their paths (the others the reverse).
    bool readsDisksByName = false;
    // The platform's name in the console's messages ("VBox supports only
    // VM-to-VM conversions"); null where the console does not reach it.
    const char* consoleName = nullptr;
    // The console's host address may be the host's whole https:// URL (an
    // oVirt engine's).
    bool addressIsUrl = false;
    // The host is reached by its name alone: an address with a port is refused.
    bool addressWithoutPort = false;
    // A target of the platform keeps thin-provisioned VMDK disks
    // (out_file_type ft_vmdk_esx_thin); the console refuses that type for
    // the others.
    bool thinDisks = false;
    // The platform's VM records: whether a new Hyper-V VM made from one keeps
    // its secure-boot flag; whether they are plain (no guest system an oVirt
    // engine knows, no allocated sizes of their disks: a new oVirt VM is
    // given debian_7 and allocates each disk's capacity); whether their disks
    // are named after their image format (a new Proxmox VM's disks are renamed
    // for the output format); whether their details are read lazily, with the
    // first look (the window loads them before it shows or takes the VM).
    bool recordsKeepSecureBoot = false;
    bool plainRecords = false;
    bool disksNamedByFormat = false;
    bool recordsLoadLazily = false;
    // The converter (null for the local host). Building the VirtualBox one
    // loads the bridge from the library folder.
    std::shared_ptr<VMConverter::IVMConverter> (*makeConverter)() = nullptr;
    // The connection record of address, user and password.
    std::shared_ptr<VMConverter::Connect> (*makeConnect)(const std::wstring& address, const std::wstring& user,
                                                         const std::wstring& password) = nullptr;
    // The endpoint on the disks of vm (key: its key in the converter's list);
    // null where the platform reads its disks without a VM.
    std::shared_ptr<IDisk> (*vmEndpoint)(const std::shared_ptr<VMConverter::IVMConverter>& converter,
                                         const std::wstring& key, const std::shared_ptr<VMConverter::VM>& vm) = nullptr;
    // The endpoint on a path of the host, without a VM.
    std::shared_ptr<IDisk> (*hostEndpoint)(const std::shared_ptr<VMConverter::IVMConverter>& converter) = nullptr;
    // The job's endpoint of either end of the platform's kinds; null where
    // the platform's job library registers its own.
    std::shared_ptr<IDisk> (*jobEndpoint)(const EndpointRequest& request) = nullptr;
    // The image type of a new disk of a VM target of the job; null where a
    // VM target writes no image of its own choosing.
    ImageFileType (*newDiskImage)(const VMConverter::HardDisk* disk) = nullptr;
    // A source VM of the platform goes into a new cloud VM with its disks
    // (the job's Azure and AWS flows).
    bool vmIntoCloud = false;
    // The image type of every disk the window copies into an existing VM of
    // the platform, chosen with the VM; IMAGE_TYPE_UNKNOWN: the option pages
    // choose.
    ImageFileType vmDiskImage = IMAGE_TYPE_UNKNOWN;
    // A disk the window copies into an existing VM of the platform keeps the
    // source's path (its file name goes to the VM's folder).
    bool vmDiskKeepsInputPath = false;
    // The system of a console whole-VM run's new VM when out_vm_os is empty,
    // for a source of this platform; null: left empty.
    const wchar_t* wholeVmDefaultOs = nullptr;

    // ---- the window
    KindPageChoice kindPage{};
    ConnectPage connect{};
    // The image type of a source disk picked on the window's VM page.
    ImageFileType (*sourceDiskImage)(const VMConverter::HardDisk& disk) = nullptr;
    // A running VM, or a disk of one, is refused as a source.
    bool refusesRunningSource = false;
    // A running source VM is remembered for the synchronisation page; a
    // running source disk leads to it.
    bool syncsRunningVm = false;
    bool syncsRunningDisk = false;
    // A source disk is read by its file name, not its path.
    bool sourceDiskByFileName = false;
    // The folder page of a disk copied into a VM of the platform.
    TargetFolder targetFolder = TargetFolder::None;
    // The lines of the window's tree that describe a host, a VM and a disk
    // of the platform's records (a disk's sizes written by bytes).
    std::vector<std::wstring> (*hostLines)(const VMConverter::Host& host) = nullptr;
    std::vector<std::wstring> (*vmLines)(VMConverter::VM& vm) = nullptr;
    std::vector<std::wstring> (*diskLines)(const VMConverter::HardDisk& disk,
                                           std::wstring (*bytes)(uint64_t size)) = nullptr;
    // ---- the job's platform flows
    // A running source of the platform is copied under a snapshot, and the
    // changes made during the copy synchronised from a second one.
    bool snapshotsRunningSource = false;
    // Sectors per chunk of the upload of a source VM of the platform into
    // oVirt; 0: 16384.
    uint32_t uploadChunkSectors = 0;
    // A source VM of the platform goes into a new Azure VM with its system
    // disk only, marked by its own records (the others' disks are marked by
    // the target's and all go).
    bool vmIntoAzureOsDiskOnly = false;

    // The window's new-VM dialog of a target of the platform, for a source;
    // null where the converter is of another platform. Installed by the
    // window (InstallPlatformDialogs), whose libraries hold the dialogs.
    std::unique_ptr<IConfigNewVM> (*makeDialog)(VMConverter::IVMConverter* converter,
                                                const NewVmSource& source) = nullptr;

    // The end of the platform's disks and of its VMs; the empty end when it
    // has none.
    ConvertEnd DiskEnd() const { return diskKind == Kind::None ? ConvertEnd{} : ConvertEnd{&job, diskKind}; }
    ConvertEnd VmEnd() const { return vmKind == Kind::None ? ConvertEnd{} : ConvertEnd{&job, vmKind}; }

    // The console connects to the host (and so asks for its password): it
    // has a connection record.
    bool connects() const { return makeConnect != nullptr; }
    // A target of the platform takes whole VMs only: a disk copy into it is
    // refused.
    bool takesOnlyWholeVms() const { return consoleTarget == ConsoleTarget::None && wholeVm.Writes(); }
    // A converter or a record of that type is of the platform (its records).
    bool OwnsRecords(VMConverter::PlatformType type) const;
};

// Every row, the local host first.
std::span<const Platform> Platforms();
// The row of a console keyword, compared without regard to case; null when
// the text is no keyword.
const Platform* FindPlatformByWord(const std::wstring& word);
// The same in a table of rows of the caller's (a test's).
const Platform* FindPlatformByWord(std::span<const Platform> rows, const std::wstring& word);
// The row of an end; null for the ends of this machine.
const Platform* FindPlatformOf(ConvertEnd end);
// The row of a converter's platform type.
const Platform* FindPlatformByRecords(VMConverter::PlatformType records);
// The entry of a caller's table of what it does for each platform, keyed by
// the records type of the platform's row (each entry's `records`); null when
// the table has none.
template <class Table>
auto FindByRecords(const Table& table, VMConverter::PlatformType records) -> decltype(&*std::begin(table))
{
    for (const auto& entry : table)
        if (static_cast<int32_t>(entry.records) == static_cast<int32_t>(records))
            return &entry;
    return nullptr;
}
// The disk and the VM end of the row of a converter's platform type.
ConvertEnd DiskEndOf(VMConverter::PlatformType records);
ConvertEnd VmEndOf(VMConverter::PlatformType records);
// Whether a source of that kind can go into a cloud (a new Azure or AWS VM,
// or a disk of one): the physical machine and single disks can; a platform's
// VMs when its row goes into a cloud VM (vmIntoCloud). The window offers the
// clouds as targets by it, the job's cloud flows take the same sources.
bool SourceReachesClouds(ConvertEnd source);

// The numbers of the ends where they are sent or shown (the usage report, the
// job's log lines): the one table of them. 0 is no end; a
// number that names none gives the empty end.
int32_t EndNumber(ConvertEnd end);
ConvertEnd EndOfNumber(int32_t number);

// Installs the converter and the VM endpoint of the row of a keyword whose libraries not
// every program links: the ESXi client's SOAP code and the VirtualBox
// service's cannot share a program, so the job's libraries leave them out.
// Called before the rows are read, from the program's first thread.
void InstallPlatformMakers(const wchar_t* word, std::shared_ptr<VMConverter::IVMConverter> (*makeConverter)(),
                           decltype(Platform::vmEndpoint) vmEndpoint);
// The ESXi row's makers (target dux_hosts_esxi).
void InstallEsxiPlatform();
// Installs the new-VM dialog maker of the rows of a records type.
void InstallPlatformDialog(VMConverter::PlatformType records, decltype(Platform::makeDialog) makeDialog);
// Every row's new-VM dialog maker (target dux_hosts_dialogs, windowed builds).
void InstallPlatformDialogs();

// Registers the job's endpoint makers of every row that has one.
void RegisterPlatformEndpoints();
