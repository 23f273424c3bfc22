/*
 * Runs a conversion from start to end: Convert decides between one disk-level pass and a loop over
 * virtual machines, RunPass wraps each pass in an optional snapshot, and RunFlow sends it to a
 * registered target flow or straight to ConvertDisks. ConvertDisks opens each input, creates its
 * output and lets ConvertImage copy the sectors. What is particular to a platform comes from one
 * process-wide registry keyed by conversion end, so registrations must be made before the job that
 * needs them starts. Registered functions are copied out under the registry's lock and called
 * after it is released. Progress, questions and results go to the page, and PostEnd is the last
 * call of a job.
 */
#include "dux/job/ConvertJob.h"

#include "dux/formats/Guid.h"
#include "dux/formats/ImageFormats.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/texts/Error.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/PhysicalDiskSource.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The registries' key of an end: its platform's row and its kind.
using EndKey = std::pair<const JobRow*, Kind>;

// The platform part is the row's address, so a copy of a row with equal contents gives a different
// key and finds nothing.
EndKey KeyOf(ConvertEnd end) { return {end.platform, end.kind}; }

// One lock guards all the fields. The maps hold one entry per end, while the platform steps, the
// usage report opener, the chunk hook and the numbering exist once for the whole process.
struct Registry {
    std::mutex lock;
    std::map<EndKey, EndpointMaker> endpoints;
    std::map<EndKey, TargetFlow> flows;
    std::map<EndKey, SourceStep> sourceSteps;
    std::map<EndKey, OutputStep> outputSteps;
    PlatformSteps steps;
    ConversionJob::UsageReportOpener usageReport;
    CopyChunkHook chunkHook;
    // Null until SetEndNumbering is called; LoggedNumber then falls back to the kind's own value.
    int32_t (*number)(ConvertEnd end) = nullptr;
};

// The registry is built on first use, so a registration made from another file's static
// initialiser works whatever the order of initialisation.
Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

// Returns a copy, so the caller can run the function without holding the lock; the mutex is not
// recursive, and a function that registered or looked up something while it was held would
// deadlock. An end without an entry gives an empty value, which callers test before calling.
template <class T> T Find(const std::map<EndKey, T>& table, ConvertEnd end)
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    auto found = table.find(KeyOf(end));
    return found == table.end() ? T() : found->second;
}

// A second registration for the same end replaces the first.
template <class T> void Put(std::map<EndKey, T>& table, ConvertEnd end, T value)
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    table[KeyOf(end)] = std::move(value);
}

// The number of an end in the log's lines.
int LoggedNumber(ConvertEnd end)
{
    // The pointer is read inside the inner block and called after it, so the numbering function
    // runs unlocked. Without a numbering, ends of different platforms that share a kind are logged
    // with the same number.
    int32_t (*number)(ConvertEnd) = nullptr;
    {
        std::lock_guard<std::mutex> lock(GetRegistry().lock);
        number = GetRegistry().number;
    }
    return number != nullptr ? int(number(end)) : int(end.kind);
}

// Gives a copy of the whole set, so a caller that keeps it works with matching steps even if
// another set is registered meanwhile.
PlatformSteps Steps()
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    return GetRegistry().steps;
}

} // namespace

void RegisterEndpointMaker(ConvertEnd end, EndpointMaker maker) { Put(GetRegistry().endpoints, end, std::move(maker)); }

// Passing null brings back the fallback of logging the kind's value.
void SetEndNumbering(int32_t (*number)(ConvertEnd end))
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    GetRegistry().number = number;
}

void SetCopyChunkHook(CopyChunkHook hook)
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    GetRegistry().chunkHook = std::move(hook);
}

void RegisterTargetFlow(ConvertEnd target, TargetFlow flow) { Put(GetRegistry().flows, target, std::move(flow)); }

void RegisterSourceStep(ConvertEnd source, SourceStep step) { Put(GetRegistry().sourceSteps, source, std::move(step)); }

void RegisterOutputStep(ConvertEnd target, OutputStep step) { Put(GetRegistry().outputSteps, target, std::move(step)); }

// Replaces the whole set rather than merging it: a step left empty in the new set is switched off,
// since the job tests each one before calling it.
void RegisterPlatformSteps(PlatformSteps steps)
{
    std::lock_guard<std::mutex> lock(GetRegistry().lock);
    GetRegistry().steps = std::move(steps);
}

// Appends an underscore and 32 upper-case hexadecimal digits, the GUID without its hyphens. When
// no GUID can be created it returns false and leaves the text as it was.
bool AppendGuidSuffix(std::wstring& text)
{
    dux_formats::Guid guid;
    if (!dux_formats::Guid::Create(&guid))
        return false;
    // The last six bytes are gathered high byte first into one 48-bit number: 01 02 03 04 05 06
    // becomes 0x010203040506 and prints as 010203040506. The first two bytes of data4 are printed
    // separately as four digits.
    unsigned long long last = 0;
    for (int i = 2; i < 8; ++i)
        last = last << 8 | guid.data4[i];
    // The suffix needs 33 characters and the terminator: 1 + 8 + 4 + 4 + 4 + 12.
    wchar_t suffix[64];
    std::swprintf(suffix, 64, L"_%08lX%04X%04X%04X%012llX", static_cast<unsigned long>(guid.data1), guid.data2,
                  guid.data3, unsigned(support::load_be16(guid.data4)), last);
    text += suffix;
    return true;
}

ConversionJob::ConversionJob(ConvertJobState& state, IConvertPage& page) : m_state(state), m_page(page) { }

// Called once at the end of each pass, and by Convert itself only when an invalid source kept any
// pass from running. A value other than success or cancelled is shown as an error.
void ConversionJob::PostResultLine(ConvertResult result)
{
    switch (result) {
    case CONVERT_SUCCESS:
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS"));
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: SUCCESSFULLY");
        break;
    case CONVERT_CANCELLED:
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_CANCELLED"));
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::Convert: CANCEL");
        break;
    default:
        m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR"));
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: FAILED");
        break;
    }
}

// The pass number counts from 0; the header shows it from 1, so pass 0 of three machines reads "1
// of 3". When the loop runs without a list of input machines there is no header.
ConvertResult ConversionJob::RunPass(size_t pass, bool vmLoop)
{
    report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: InConvertType: %d, OutConvertType: %d",
                 LoggedNumber(m_state.m_source), LoggedNumber(m_state.m_target));
    m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_STARTING"));
    // One copy serves the whole pass, so the snapshot is removed by the same set of steps that
    // made it.
    const PlatformSteps steps = Steps();
    if (vmLoop && !m_state.m_vecInputVMs.empty()) {
        std::wstring name = steps.vmName ? steps.vmName(m_state.m_inputVM) : m_state.m_inputVM.m_name;
        wchar_t header[512];
        std::swprintf(header, 512, L"Converting VM \"%ls\" (%d of %d)", name.c_str(), int(pass + 1),
                      int(m_state.m_vecInputVMs.size()));
        m_page.PostLog(JOB_LINE_INFO, header);
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::Convert: %s", dux_formats::WideToUtf8(header).c_str());
    }
    // Set before the snapshot step and the flow run, because RunFlow hands this number to the
    // target flow.
    m_pass = pass;
    std::wstring snapshot;
    // This value stands when the snapshot step fails, as RunFlow is then skipped. A platform
    // without a snapshot step goes straight to the copy.
    ConvertResult result = CONVERT_FAILED;
    if (steps.createSnapshot && !steps.createSnapshot(*this, snapshot)) {
        // A running VM copied without a snapshot gives an inconsistent copy.
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: No snapshot of the running source VM");
    } else {
        result = RunFlow(vmLoop);
    }
    // Runs whatever the outcome of the flow, and also after a failed creation that had already
    // filled in a name, so that a snapshot is not left behind on the source.
    if (steps.deleteSnapshot && !snapshot.empty())
        steps.deleteSnapshot(*this, snapshot);
    PostResultLine(result);
    return result;
}

// In the VM loop the target must be a whole machine with a registered flow, so a whole source with
// a plain file as its target fails here. Outside the loop a local file is converted directly, a
// platform disk needs a registered flow, and any other target is a parameter error.
ConvertResult ConversionJob::RunFlow(bool vmLoop)
{
    const ConvertEnd target = m_state.m_target;
    TargetFlow flow = Find(GetRegistry().flows, target);

    ConvertResult result = CONVERT_FAILED;
    if (vmLoop) {
        if (!target.IsValid() || !target.IsWhole()) {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPConverting::Convert: Incorrect VM type in VM-to-VM conversion.");
        } else if (!flow) {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPConverting::Convert: No conversion into convert type %d in this build.",
                         LoggedNumber(target));
            m_page.PostLog(JOB_LINE_ERROR, L"This kind of target is not available in this build.");
        } else {
            result = flow(*this, m_pass);
        }
    } else if (target == ConvertEnd::Local(Kind::File)) {
        // A file target is a single disk described wholly by the job's state. It is marked as a
        // system disk so that the repair mode step in ConvertDisks applies to it.
        ConvertItem item;
        item.pathInput = m_state.m_strInputPath;
        item.pathOutput = m_state.m_strOutputPath;
        item.imageType = m_state.m_outputImageFormat;
        item.systemDisk = 1;
        result = ConvertDisks({item});
    } else if (target.IsValid() && target.kind == Kind::Disk) {
        if (flow) {
            result = flow(*this, m_pass);
        } else {
            report_error(LogLevel::Error, -1,
                         "ERROR: CPPConverting::Convert: No conversion into convert type %d in this build.",
                         LoggedNumber(target));
            m_page.PostLog(JOB_LINE_ERROR, L"This kind of target is not available in this build.");
        }
    } else {
        m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Output Convert Type is fail - %d",
                     LoggedNumber(target));
    }
    return result;
}

// The opener is shared by all jobs in the process, and an empty one turns the report off.
void ConversionJob::SetUsageReportOpener(UsageReportOpener opener)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    registry.usageReport = std::move(opener);
}

// The pointer must have been made from a ConversionJob pointer, because the cast back from void*
// checks nothing, and the job must live until the thread ends. Null gives the failed result
// without running anything.
uint32_t ConvertThreadProc(void* job)
{
    return job == nullptr ? uint32_t(CONVERT_FAILED) : uint32_t(static_cast<ConversionJob*>(job)->Convert());
}

// Has no early return: success, failure and cancellation alike pass through the usage report and
// then PostEnd.
ConvertResult ConversionJob::Convert()
{
    const ConvertEnd source = m_state.m_source;
    // A reference into the job's state: the ends, formats and size are filled in before the
    // passes, and the result is added after them.
    UsageReportInfo& report = m_state.m_usageReport;
    report.source = source;
    report.intype = m_state.m_inputImageFormat;
    report.insize = m_state.m_ullInputSize;
    report.target = m_state.m_target;
    report.outtype = m_state.m_outputImageFormat;
    report.page = 17;
    // The loop is chosen by a whole source, or by a target platform that asks for it even when the
    // source is a single disk.
    const bool vmLoop = (source.IsValid() && source.IsWhole()) ||
                        (m_state.m_target.platform != nullptr && m_state.m_target.platform->targetRunsVmLoop);
    ConvertResult result = CONVERT_FAILED;
    if (!vmLoop) {
        if (source.IsValid()) {
            result = RunPass(0, false);
        } else {
            // A disk-level pass needs a known source kind as well.
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::Convert: Input Convert Type is fail - %d",
                         LoggedNumber(source));
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
            PostResultLine(result);
        }
    } else {
        const size_t listed = m_state.m_vecInputVMs.size();
        // The list of input machines decides the number of passes; without one the stored count
        // does, but at least one pass runs. Three listed machines give 3 passes, and an empty list
        // with a count of 0 gives 1. This also ensures that results.back() below has an element.
        size_t passes = listed != 0 ? listed : std::max<size_t>(1, m_state.m_sourceVmCount);
        std::vector<ConvertResult> results;
        for (size_t pass = 0; pass < passes; ++pass) {
            if (listed != 0)
                m_state.m_inputVM = m_state.m_vecInputVMs[pass];
            // The output list may be shorter than the number of passes; the later passes then keep
            // the output machine already in the state.
            if (pass < m_state.m_vecOutputVMs.size())
                m_state.m_outputVM = m_state.m_vecOutputVMs[pass];
            results.push_back(RunPass(pass, true));
            // Only a cancellation stops the loop. After a failed pass the remaining machines are
            // still converted.
            if (results.back() == CONVERT_CANCELLED)
                break;
        }
        // The job fails when any pass failed, not only the last one, and
        // says which source VM ended how.
        result = results.back();
        // A cancelled pass is always the last one, and it outweighs earlier failures: failed then
        // cancelled ends as cancelled, while success, failed, success ends as failed.
        if (result != CONVERT_CANCELLED)
            for (ConvertResult r : results)
                if (r != CONVERT_SUCCESS)
                    result = CONVERT_FAILED;
        // A single machine already has its result line from RunPass. The summary runs over the
        // results and not the list, so a job of five machines cancelled in the second names two.
        if (listed > 1) {
            const PlatformSteps steps = Steps();
            for (size_t pass = 0; pass < results.size(); ++pass) {
                const VMEntry& vm = m_state.m_vecInputVMs[pass];
                std::wstring name = steps.vmName ? steps.vmName(vm) : vm.m_name;
                const char* id = results[pass] == CONVERT_SUCCESS     ? "IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS"
                                 : results[pass] == CONVERT_CANCELLED ? "IDS_IMAGE_CONVERTER_USERLOG_CONVERT_CANCELLED"
                                                                      : "IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR";
                m_page.PostLog(results[pass] == CONVERT_FAILED ? JOB_LINE_ERROR : JOB_LINE_INFO,
                               L"VM \"" + name + L"\": " + Phrase(id));
            }
        }
    }
    report.res = result;
    // The opener is copied out so that it runs without the lock held.
    UsageReportOpener opener;
    {
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.lock);
        opener = registry.usageReport;
    }
    if (opener)
        opener(report);
    m_page.PostEnd(result);
    return result;
}

// Level 0 means progress and ignores the text; any other level is a log line and ignores the
// percentage. The text must be UTF-8.
void ConversionJob::Report(int level, const std::string& text, int percent)
{
    if (level == 0)
        m_page.PostProgress(percent);
    else
        m_page.PostLog(level, dux_formats::Utf8ToWide(text));
}

// Returns 0 with the endpoint set, or 2 with it null. The endpoint is cleared first, so a caller's
// earlier disk cannot survive a failure.
int ConversionJob::CreateIDisk(ConvertEnd end, bool input, std::shared_ptr<IDisk>& endpoint)
{
    endpoint.reset();
    if (!end.IsValid()) {
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::CreateIDisk: Invalid Convert Type - %d",
                     LoggedNumber(end));
        return 2;
    }
    if (end == ConvertEnd::Local(Kind::File)) {
        endpoint = std::make_shared<LocalDisk>(m_page.GetCancelEvent());
        return 0;
    }
    // Invalid ends and files are dealt with above, so an end without a platform is a volume, a
    // physical disk or a physical machine. The flag passed on is false only for a volume.
    if (end.platform == nullptr) {
        endpoint = std::make_shared<P2V>(m_state.m_pPhysicalInfo, end.kind != Kind::Volume, m_page.GetCancelEvent());
        return 0;
    }
    // The request tells the maker the direction, so one maker can serve an end both as source and
    // as target. A missing maker and a maker that returns null are treated the same below.
    EndpointMaker maker = Find(GetRegistry().endpoints, end);
    if (maker) {
        EndpointRequest request;
        request.job = this;
        request.end = end;
        request.input = input;
        endpoint = maker(request);
    }
    if (!endpoint) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CPPConverting::CreateIDisk: No endpoint for convert type %d in this build.",
                     LoggedNumber(end));
        return 2;
    }
    return 0;
}

uint32_t ConversionJob::ChunkSectorsFor(IDisk& input, IDisk& output) const
{
    // The chunk is sized in bytes (128 sectors of 512 bytes, the output's
    // block, 16384 sectors of 512 bytes), then counted in the input's own
    // sectors: a 4 KiB-sector input takes an eighth as many per chunk, so
    // that a chunk still covers whole output blocks.
    uint32_t bytes = 128 * 512;
    // Only a file-to-file job takes the output's own block size; other jobs start from 64 KiB.
    if (m_state.m_source == ConvertEnd::Local(Kind::File) && m_state.m_target == ConvertEnd::Local(Kind::File))
        bytes = output.GetBufferSize();
    const ImageFileType in = input.GetImageType();
    // VHD sources and growable VHDX sources with 512-byte sectors.
    const ImageFormat* source = FindImageFormat(in);
    // Any VHD counts, fixed or growable, but a VHDX only when it is growable with 512-byte
    // sectors. A fixed or 4K VHDX keeps the size chosen above.
    const bool microsoftSource =
        source != nullptr && (source->family == ImageFamily::Vhd ||
                              (source->family == ImageFamily::Vhdx && source->growable && source->sectorSize == 512));
    const bool vmdkTarget = IsImageFamily(output.GetImageType(), ImageFamily::Vmdk);
    const ConvertEnd target = m_state.m_target;
    // The order of the tests matters: the platform row is read only once the end is known to be
    // valid and a platform's VM, since a local end has no row.
    const bool largeChunkTarget =
        target.IsValid() && target.kind == Kind::Vm && target.platform->vmTargetTakesLargeChunks;
    // Overrides the file-to-file size too: a VHD file converted to a VMDK file is read 8 MiB at a
    // time, which is 16384 sectors of 512 bytes.
    if (microsoftSource && (vmdkTarget || largeChunkTarget))
        bytes = 16384 * 512;
    return ChunkSectors(bytes, input.GetSectorSize());
}

// Returns true when the copy should try the failed read or write again, and false when the user
// gives up. The failure is logged once, before the first question.
bool ConversionJob::AskToRepeat(IDisk& disk, bool reading, const dux::Error& failure)
{
    // The reason is the endpoint's (the system's words for a full disk, not
    // only the format's code).
    const std::wstring text = dux::ShownReason(failure);
    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertImage: %s",
                 dux::LogText(reading ? L"Read" : L"Write", failure).c_str());
    m_page.PostLog(JOB_LINE_ERROR, Phrase(reading ? "IDS_IMAGE_CONVERTER_USERLOG_ERROR_READ_IMAGE"
                                                  : "IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE"));
    const std::wstring caption = Phrase(reading ? "IDS_IMAGE_CONVERTER_MESSAGE_ERROR_READ_IMAGE"
                                                : "IDS_IMAGE_CONVERTER_MESSAGE_ERROR_WRINE_IMAGE");
    // Agreeing to retry is not enough: ToRepeat must return 0, meaning the disk is ready again.
    // Otherwise the same question is put once more, until the disk recovers or the user declines.
    for (;;) {
        if (!m_page.AskRetry(text, caption)) {
            if (!text.empty())
                m_page.PostLog(JOB_LINE_ERROR, text);
            return false;
        }
        if (!disk.ToRepeat()) {
            m_page.PostLog(JOB_LINE_INFO, Phrase(reading ? "IDS_IMAGE_CONVERTER_USERLOG_REREAD"
                                                         : "IDS_IMAGE_CONVERTER_USERLOG_REWRITE"));
            return true;
        }
    }
}

// A failed or cancelled output goes; one its host kept is named.
void ConversionJob::DeleteOutput(IDisk& output)
{
    // The deletion comes first, since LeftBehind is asked what remained after it; an empty answer
    // means there is nothing to tell the user.
    output.Delete();
    const std::wstring left = output.LeftBehind();
    if (!left.empty())
        m_page.PostLog(JOB_LINE_ERROR, L"The unfinished disk " + left +
                                           L" could not be removed; it is incomplete and should be removed by hand.");
}

// Copies one opened disk into one created output. On any result but success the output has been
// through DeleteOutput, so the caller must not use it further. The file name is empty unless the
// source is a local file.
ConvertResult ConversionJob::ConvertImage(IDisk& input, IDisk& output, const std::wstring& inputFile)
{
    const uint32_t chunk = ChunkSectorsFor(input, output);
    m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING"));
    m_page.PostProgress(0);

    CopyChunkHook chunkHook;
    {
        std::lock_guard<std::mutex> lock(GetRegistry().lock);
        chunkHook = GetRegistry().chunkHook;
    }
    CopyHooks hooks;
    // The chunk hook runs before the page is asked, so a cancel made while the hook is running is
    // seen by the same check.
    hooks.cancelled = [this, chunkHook] {
        if (chunkHook)
            chunkHook();
        return m_page.IsCancelled();
    };
    // The retry hooks capture the disks by reference, which holds because the hooks are used only
    // while CopyDisk runs inside this call.
    hooks.retryRead = [&](const dux::Error& failure) { return AskToRepeat(input, true, failure); };
    hooks.retryWrite = [&](const dux::Error& failure) { return AskToRepeat(output, false, failure); };
    hooks.progress = [this](uint32_t percent) { m_page.PostProgress(int(percent)); };

    // Declared outside the condition so that the object behind the knownZero hook lives until the
    // copy is over. The hook gets the input's sector size because the copy counts in input
    // sectors.
    std::unique_ptr<FileHoles> holes;
    if (!inputFile.empty() && HasDiskLayout(input.GetImageType())) {
        holes = std::make_unique<FileHoles>(inputFile);
        hooks.knownZero = holes->Hook(input.GetSectorSize());
    }
    CopyOutcome outcome = CopyDisk(input, output, chunk, hooks);
    switch (outcome.end) {
    case CopyEnd::Cancelled:
        report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::ConvertImage: Cancel");
        DeleteOutput(output);
        return CONVERT_CANCELLED;
    case CopyEnd::Completed: break;
    case CopyEnd::Unsupported:
        m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertImage: sector sizes %u and %u do not fit",
                     input.GetSectorSize(), output.GetSectorSize());
        DeleteOutput(output);
        return CONVERT_FAILED;
    // Nothing is posted here; when the user has declined a retry, AskToRepeat has already given
    // the reason.
    default: DeleteOutput(output); return CONVERT_FAILED;
    }
    // The output is complete only once its tables and footers are written.
    if (const dux::Error failure = output.Flush()) {
        m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE"));
        m_page.PostLog(JOB_LINE_ERROR, dux::ShownReason(failure));
        report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertImage: %s",
                     dux::LogText(L"Flush", failure).c_str());
        DeleteOutput(output);
        return CONVERT_FAILED;
    }
    m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
    report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertImage: Success");
    return CONVERT_SUCCESS;
}

// Converts the disks in order and stops at the first that does not succeed. Outputs finished
// before that are not deleted here; they stay listed in m_written.
ConvertResult ConversionJob::ConvertDisks(const std::vector<ConvertItem>& items)
{
    // Holds the inputs and outputs open after their copy, because synchronization and repair mode
    // work on them once all the disks are done.
    std::vector<OpenPair> pairs;
    m_written.clear();
    // A copy, because the source step may change the list. Everything below goes by the prepared
    // items, not by the caller's.
    std::vector<ConvertItem> prepared = items;
    if (SourceStep source = Find(GetRegistry().sourceSteps, m_state.m_source)) {
        ConvertResult ready = source(*this, prepared);
        if (ready != CONVERT_SUCCESS)
            return ready;
    }
    const OutputStep outputStep = Find(GetRegistry().outputSteps, m_state.m_target);

    size_t index = 0;
    for (const ConvertItem& item : prepared) {
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertDisks: pathInput: %s, pathOutput: %s",
                     dux_formats::WideToUtf8(item.pathInput).c_str(), dux_formats::WideToUtf8(item.pathOutput).c_str());
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_OPENING") + L" " + item.pathInput);

        std::shared_ptr<IDisk> input;
        if (CreateIDisk(m_state.m_source, true, input) != 0) {
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE"));
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
            return CONVERT_FAILED;
        }
        const dux::Error opened = input->CreateInputImage(item.pathInput, &m_page);
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertDisks: CreateInputImage: %d", int(opened.Code()));
        // An Error tests true when it holds a failure, here and in the checks below.
        if (const dux::Error& failure = opened) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: %s",
                         dux::LogText(L"CreateInputImage", failure).c_str());
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_OPEN_IMAGE"));
            m_page.PostLog(JOB_LINE_ERROR, dux::ShownReason(failure));
            return CONVERT_FAILED;
        }
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_CREATING"));

        // The output step sees the opened input before any output exists. If it reports the disk
        // as handled, no output is created, and the disk takes no part in synchronization or
        // repair mode. The index counts the items from 0.
        if (outputStep) {
            bool handled = false;
            ConvertResult step = outputStep(*this, item, *input, index++, handled);
            if (step != CONVERT_SUCCESS)
                return step;
            if (handled)
                continue;
        }
        std::shared_ptr<IDisk> output;
        if (CreateIDisk(m_state.m_target, false, output) != 0) {
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE"));
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_ERROR_PARAM"));
            return CONVERT_FAILED;
        }
        input->SetMode(item.systemDisk);
        output->SetMode(item.systemDisk);
        std::wstring pathOutput = item.pathOutput;
        // The output's capacity counts 512-byte sectors, whatever the input's are.
        uint64_t capacity = OutputSectors(input->GetSectorCount(), input->GetSectorSize());
        // The capacity is passed in 512-byte units: an input of 1000 sectors of 4096 bytes asks
        // for 8000.
        const dux::Error created = output->CreateOutputImage(pathOutput, capacity, item.imageType, &m_page);
        report_error(LogLevel::Info, -1, "INFO: CPPConverting::ConvertDisks: CreateOutputImage: %d",
                     int(created.Code()));
        // Cancellation is tested before the creation error, so a creation that failed while the
        // user was cancelling ends as cancelled and not as an error. The output is deleted only if
        // it was in fact created.
        if (m_page.IsCancelled()) {
            report_error(LogLevel::Warning, -1, "WARNING: CPPConverting::ConvertDisks: Cancel");
            if (!created)
                DeleteOutput(*output);
            return CONVERT_CANCELLED;
        }
        if (const dux::Error& failure = created) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: %s",
                         dux::LogText(L"CreateOutputImage", failure).c_str());
            m_page.PostLog(JOB_LINE_ERROR, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_CREATE_IMAGE"));
            m_page.PostLog(JOB_LINE_ERROR, dux::ShownReason(failure));
            return CONVERT_FAILED;
        }
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_NEW") + L" " + pathOutput);
        // Only a local file source passes its path, which is what allows ConvertImage to look for
        // holes in the file.
        ConvertResult copied = ConvertImage(
            *input, *output, m_state.m_source == ConvertEnd::Local(Kind::File) ? item.pathInput : std::wstring());
        if (copied != CONVERT_SUCCESS) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: ConvertImage - %d", int(copied));
            return copied;
        }
        // Reached only after a full copy and flush, so both lists hold finished outputs alone.
        pairs.push_back({item.pathInput, input, output});
        m_written.push_back(output);
    }

    if (m_state.m_bSynchronization) {
        // Synchronisation reads the changes of a running source VM; a source
        // without a platform step (a local one) has none.
        const PlatformSteps steps = Steps();
        // A missing step gives a warning and the job goes on; a step that fails ends the job
        // before repair mode is activated.
        if (!steps.synchronization) {
            report_error(LogLevel::Warning, -1,
                         "WARNING: CPPConverting::ConvertDisks: Synchronization is not available for this source");
        } else if (ConvertResult synced = steps.synchronization(*this, pairs); synced != CONVERT_SUCCESS) {
            report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: Synchronization - %d", int(synced));
            return synced;
        }
    }
    if (m_state.m_bActivateRepairMode) {
        m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_ACTIVATING_WINDOWS_REPAIR_MODE"));
        // The output is found through the input path it was copied from. A system disk handled by
        // the output step has no pair and is passed over.
        for (const ConvertItem& item : prepared) {
            if (!item.systemDisk)
                continue;
            for (OpenPair& pair : pairs) {
                if (pair.pathInput != item.pathInput)
                    continue;
                // A failure here is logged but does not change the result: the disks are already
                // copied, and the method still returns success.
                if (const dux::Error failure = pair.output->ActivateMode()) {
                    m_page.PostLog(JOB_LINE_ERROR,
                                   Phrase("IDS_IMAGE_CONVERTER_USERLOG_ERROR_ACTIVATING_WINDOWS_REPAIR_MODE"));
                    m_page.PostLog(JOB_LINE_ERROR, !failure.Reason().empty()
                                                       ? dux::ShownReason(failure)
                                                       : Phrase("IDS_IMAGE_CONVERTER_ERROR_UNKNOWN"));
                    report_error(LogLevel::Error, -1, "ERROR: CPPConverting::ConvertDisks: %s",
                                 dux::LogText(L"ActivateMode", failure).c_str());
                } else {
                    m_page.PostLog(JOB_LINE_INFO, Phrase("IDS_IMAGE_CONVERTER_USERLOG_SUCCESS"));
                }
            }
        }
    }
    return CONVERT_SUCCESS;
}
