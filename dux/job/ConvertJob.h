// The conversion job: reads the wizard state, chooses the flow from its
// source and target ends, makes the disk endpoints and copies the
// disks, and reports its lines, progress and result to the converting page.
// The job touches no window: everything goes through IConvertPage.
#pragma once

#include "dux/job/DiskCopy.h"
#include "dux/endpoints/IDisk.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What one end of a conversion is, whatever its platform.
enum class Kind : uint8_t {
    None,
    File, // a disk-image file of this machine
    Volume, // a volume of this machine
    PhysicalDisk, // a disk of this machine
    PhysicalMachine, // this machine, its chosen disks
    Disk, // a disk of a platform
    Vm, // a VM of a platform
};

// What the job core reads of a platform's row of the platform table
// (dux/hosts): every one is the `job` part of a row, and an end of a
// platform points at its row's.
struct JobRow {
    // A target of the platform runs the per-VM loop whatever the source (it
    // makes its VM in each pass).
    bool targetRunsVmLoop = false;
    // A VM target of the platform takes a VHD source in chunks of 8 MiB, as
    // a VMDK target does.
    bool vmTargetTakesLargeChunks = false;
};

// One end of a conversion: its platform's row (null: this machine) and its
// kind.
struct ConvertEnd {
    const JobRow* platform = nullptr;
    Kind kind = Kind::None;

    // A whole machine (a VM, or this machine with its disks): the per-VM loop.
    bool IsWhole() const { return kind == Kind::Vm || kind == Kind::PhysicalMachine; }
    // An end of this machine of that kind.
    static ConvertEnd Local(Kind kind) { return {nullptr, kind}; }
    // Whether the end names a kind its platform can have: the local kinds
    // without a platform, a disk or VM with one.
    bool IsValid() const
    {
        return platform != nullptr ? kind == Kind::Disk || kind == Kind::Vm
                                   : kind >= Kind::File && kind <= Kind::PhysicalMachine;
    }
    friend bool operator==(const ConvertEnd&, const ConvertEnd&) = default;
};

enum ConvertResult : uint32_t {
    CONVERT_SUCCESS = 0,
    CONVERT_CANCELLED = 1,
    CONVERT_FAILED = 2,
};

// One disk to copy.
struct ConvertItem {
    std::wstring pathInput; // a physical disk is given by its number in decimal
    std::wstring pathOutput;
    ImageFileType imageType = IMAGE_TYPE_UNKNOWN;
    uint8_t systemDisk = 0;
};

// Levels of the lines posted to the page.
constexpr int JOB_LINE_INFO = 1;
constexpr int JOB_LINE_ERROR = 2;

// The converting page as the job sees it. The page's window (IJobWindow)
// also receives what the endpoints post.
class IConvertPage : public IJobWindow {
public:
    // level JOB_LINE_INFO or JOB_LINE_ERROR.
    virtual void PostLog(int level, const std::wstring& text) = 0;
    virtual void PostEnd(ConvertResult result) = 0;
    // The modal Retry/Cancel box of a failed read or write; true for Retry.
    virtual bool AskRetry(const std::wstring& text, const std::wstring& caption) = 0;
    // The page's cancel event, tested without waiting.
    virtual bool IsCancelled() = 0;
    // The cancel event handle handed to the endpoints (may be null).
    virtual CancelEventHandle GetCancelEvent() { return nullptr; }

    void PostStatus(int kind, const std::wstring& text) override { PostLog(kind, text); }

protected:
    ~IConvertPage() = default;
};

namespace PhysicalInfo {
class PhysicalDisksInfo;
}

namespace VMConverter {
class IVMConverter;
class VM;
} // namespace VMConverter

// One VM of a conversion: its key on its platform and its record.
struct VMEntry {
    std::wstring m_name;
    std::shared_ptr<VMConverter::VM> m_vm;
};

// What the job records for the usage report of a conversion.
struct UsageReportInfo {
    ConvertEnd source;
    int32_t intype = 0; // the input image type
    uint64_t insize = 0; // the input capacity in bytes
    ConvertEnd target;
    uint32_t res = 0; // the job's ConvertResult (3: the wizard was cancelled)
    int32_t outtype = 0; // the output image type
    int32_t page = 0; // the wizard page that was current (17 for a conversion)
    std::wstring version; // the program's file version
};

// The fields of the wizard state that the job reads.
struct ConvertJobState {
    ConvertEnd m_source;
    ConvertEnd m_target;
    std::wstring m_strInputPath;
    std::wstring m_strOutputPath;
    ImageFileType m_outputImageFormat = IMAGE_TYPE_UNKNOWN;
    ImageFileType m_inputImageFormat = IMAGE_TYPE_UNKNOWN;
    uint64_t m_ullInputSize = 0;
    uint64_t m_ullInputUsedSize = 0;
    bool m_bActivateRepairMode = false;
    bool m_bSynchronization = false;
    std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> m_pPhysicalInfo;
    // The converters of the two ends (not owned; null for local kinds).
    VMConverter::IVMConverter* m_pConverterInput = nullptr;
    VMConverter::IVMConverter* m_pConverterOutput = nullptr;
    // The source and target VM of the current pass.
    VMEntry m_inputVM;
    VMEntry m_outputVM;
    // The source VMs of a whole-VM conversion and their target descriptions,
    // pair by pair; the per-VM loop runs one pass per source VM.
    std::vector<VMEntry> m_vecInputVMs;
    std::vector<VMEntry> m_vecOutputVMs;
    // Number of passes when no source VMs are listed (0 or 1: one pass).
    size_t m_sourceVmCount = 0;
    // Filled by the job: the kinds and input at its start, the result at its end.
    UsageReportInfo m_usageReport;
};

class ConversionJob;

// One copied disk kept open for the steps after the copy (synchronisation,
// repair mode).
struct OpenPair {
    std::wstring pathInput;
    std::shared_ptr<IDisk> input;
    std::shared_ptr<IDisk> output;
};

// Appends "_" and the 32 upper-case hexadecimal digits of a new GUID (the
// names of new cloud disks). False, and text unchanged, without a random source.
bool AppendGuidSuffix(std::wstring& text);

// What makes the endpoint of one end of a conversion. The local and
// physical kinds are built in; each platform registers its own kinds.
struct EndpointRequest {
    ConversionJob* job = nullptr;
    ConvertEnd end;
    bool input = true;
};
using EndpointMaker = std::function<std::shared_ptr<IDisk>(const EndpointRequest& request)>;
void RegisterEndpointMaker(ConvertEnd end, EndpointMaker maker);

// The flow of one target kind: a disk-level flow (disk kinds) or one pass of
// the per-VM loop (VM kinds). Platforms register theirs; an unregistered
// platform fails the pass with a line that says so.
using TargetFlow = std::function<ConvertResult(ConversionJob& job, size_t pass)>;
void RegisterTargetFlow(ConvertEnd target, TargetFlow flow);

// The platform steps of the job around its flows, installed by the library
// that knows the platforms (each may be empty: nothing to do).
struct PlatformSteps {
    // Before a pass: snapshots a running source VM. id: empty when none was
    // taken. False when a snapshot was attempted and failed.
    std::function<bool(ConversionJob& job, std::wstring& id)> createSnapshot;
    // After a pass: removes the snapshot of id (nothing when id is empty).
    std::function<bool(ConversionJob& job, const std::wstring& id)> deleteSnapshot;
    // After the copy of a running source: writes the changes made during it.
    std::function<ConvertResult(ConversionJob& job, std::vector<OpenPair>& pairs)> synchronization;
    // The name a pass's header line gives a source VM (its record's name).
    std::function<std::wstring(const VMEntry& vm)> vmName;
};
void RegisterPlatformSteps(PlatformSteps steps);

// Prepares the items of a source kind before the copy (an export that
// makes the source readable); a result other than success ends the copy.
using SourceStep = std::function<ConvertResult(ConversionJob& job, std::vector<ConvertItem>& items)>;
void RegisterSourceStep(ConvertEnd source, SourceStep step);

// The output side of one item for a target kind: prepares the output before
// its endpoint opens (handled stays false), or copies the item itself
// (handled set; the item keeps no open pair). A result other than success
// ends the copy. index counts the items of this copy.
using OutputStep = std::function<ConvertResult(ConversionJob& job, const ConvertItem& item, IDisk& input, size_t index,
                                               bool& handled)>;
void RegisterOutputStep(ConvertEnd target, OutputStep step);

// The numbers the job's log lines give the ends: the platform table's,
// installed with its endpoints (RegisterPlatformEndpoints); without them,
// the kinds'.
void SetEndNumbering(int32_t (*number)(ConvertEnd end));

// Called on the job's thread before every chunk that ConvertImage copies.
// The window tests hold a copy there so that its buttons are pressed while
// the copy is known to run; none is set otherwise.
using CopyChunkHook = std::function<void()>;
void SetCopyChunkHook(CopyChunkHook hook);

class ConversionJob {
public:
    ConversionJob(ConvertJobState& state, IConvertPage& page);

    // The whole job; ends with the page's end message.
    ConvertResult Convert();

    // Copies the items in order; the first failure ends the step.
    ConvertResult ConvertDisks(const std::vector<ConvertItem>& items);
    // inputFile: the input's file when it is a local image (its holes are not read).
    ConvertResult ConvertImage(IDisk& input, IDisk& output, const std::wstring& inputFile = {});

    // The Retry/Cancel box of a failed read (reading) or write of disk:
    // Retry reopens the endpoint and asks again until it is usable; true
    // when the chunk is to be tried again.
    bool AskToRepeat(IDisk& disk, bool reading, const dux::Error& failure);

    // 0 and an endpoint, or 2 when the kind is refused.
    int CreateIDisk(ConvertEnd end, bool input, std::shared_ptr<IDisk>& endpoint);

    // Sectors per chunk of ConvertImage for this pair of endpoints.
    uint32_t ChunkSectorsFor(IDisk& input, IDisk& output) const;

    // What an operation that reports on its own hands the job (a converter's
    // export, import, creation or driver installation): a non-zero level
    // posts the text as a line of that level, level 0 the percent as progress.
    void Report(int level, const std::string& text, int percent);
    // The page's cancel event, tested without waiting.
    bool IsCancelled() { return m_page.IsCancelled(); }

    ConvertJobState& State() { return m_state; }
    IConvertPage& Page() { return m_page; }

    // The outputs the last ConvertDisks wrote whole, in order; a target that
    // makes its VM after the copies removes them when a later disk fails.
    const std::vector<std::shared_ptr<IDisk>>& WrittenOutputs() const { return m_written; }
    // Deletes a failed or cancelled output; names one its host kept.
    void DeleteOutput(IDisk& output);

    // Opens the usage report at the common end of a job (installed by the
    // program that shows it; nothing happens without one).
    using UsageReportOpener = std::function<void(const UsageReportInfo& report)>;
    static void SetUsageReportOpener(UsageReportOpener opener);

private:
    ConvertResult RunPass(size_t pass, bool vmLoop);
    ConvertResult RunFlow(bool vmLoop);
    void PostResultLine(ConvertResult result);

    ConvertJobState& m_state;
    IConvertPage& m_page;
    size_t m_pass = 0;
    std::vector<std::shared_ptr<IDisk>> m_written;
};

// The start routine of the job's worker thread: runs the job (a
// ConversionJob*) and returns its ConvertResult as the thread's exit code.
uint32_t ConvertThreadProc(void* job);
