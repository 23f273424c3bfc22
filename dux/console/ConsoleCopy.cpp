// The console's copy loop, its result lines and the physical drive listing.
#include "dux/console/Console.h"

#include "dux/job/DiskCopy.h"
#include "dux/texts/Error.h"
#include "dux/texts/LanguageManager.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/endpoints/PhysicalInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>

// Closes a conversion with one line for the user and one for the log. Status 0 goes to standard
// output, any other status to standard error with the number after the phrase, so a failed read
// ends in 3.
void CLI::PrintResultToLog(int status)
{
    if (status == 0) {
        // The leading line break ends the percentage line, which carries no line break of its own.
        ConsoleOut(L"\n" + Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_SUCCESS") + L"\n");
        report_error(LogLevel::Info, -1, "INFO: CLI::PrintResultToLog: Converted successfully");
    } else {
        ConsoleErr(Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERT_ERROR") + L" " + std::to_wstring(status) + L"\n");
        report_error(LogLevel::Error, -1, "ERROR: CLI::PrintResultToLog: Error convert - %d", status);
    }
}

int ConsoleCopyImage(IDisk& input, IDisk& output, bool localPair, const std::wstring& inputFile)
{
    ConsoleOut(Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING") + L"\n");
    // The chunk is sized in bytes and counted in the input's sectors.
    const uint32_t chunkBytes = localPair ? output.GetBufferSize() : 65536;

    CopyHooks hooks;
    // A failure line after the percentage starts a line of its own.
    bool lineOpen = false;
    // Captures lineOpen by reference because report, further down, reads and clears the same
    // variable.
    hooks.progress = [&lineOpen](uint32_t percent) {
        // Below 100 the carriage return sends the cursor back so that the next percentage
        // overwrites this one: 41 is written over 40. At 100 it is left out and the figure stays
        // on screen.
        ConsoleOut(std::to_wstring(percent) + (percent == 100 ? L" %" : L" %\r"));
        lineOpen = true;
    };
    hooks.cancelled = [] { return ConsoleStopRequested(); };
    // Declared outside the if so that the object behind the knownZero hook lives until CopyDisk
    // has returned.
    std::unique_ptr<FileHoles> holes;
    if (!inputFile.empty() && HasDiskLayout(input.GetImageType())) {
        holes = std::make_unique<FileHoles>(inputFile);
        hooks.knownZero = holes->Hook(input.GetSectorSize());
    }
    CopyOutcome outcome = CopyDisk(input, output, ChunkSectors(chunkBytes, input.GetSectorSize()), hooks);

    // Every failure line gives a reason: where the endpoint has none, where
    // the copy stopped and the status it stopped with.
    auto report = [&outcome, &lineOpen](const char* phrase, const dux::Error& error) {
        // Works on a copy, as the error passed in is const and may have to be replaced by one with
        // a reason.
        dux::Error shown = error;
        if (shown.Reason().empty())
            shown = dux::Error(error.Code(), L"The copy stopped at sector " + std::to_wstring(outcome.position) +
                                                 L" of " + std::to_wstring(outcome.total) + L" with status " +
                                                 std::to_wstring(error.Code()) + L"; the endpoint gave no reason.");
        ConsoleOut((lineOpen ? L"\n" : L"") + dux::ShowError(Phrase(phrase), shown));
        report_error(LogLevel::Error, -1, "ERROR: ConsoleCopyImage: %s", dux::LogText(L"", shown).c_str());
        // The error text has taken over from the percentage, so a further report must not start
        // with another line break.
        lineOpen = false;
    };
    // The exit status says which side failed: 3 a read, 4 a write (the
    // image's own status stays in the reason).
    int status = outcome.error.Code();
    switch (outcome.end) {
    case CopyEnd::ReadFailed:
        // An input that ends too soon gets its own reason, built from the position reached and the
        // total. Other read failures pass on the error CopyDisk returned.
        if (outcome.earlyEnd)
            report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_READ_IMAGE",
                   dux::Error(status, L"The input ended after sector " + std::to_wstring(outcome.position) + L" of " +
                                          std::to_wstring(outcome.total) + L"."));
        else
            report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_READ_IMAGE", outcome.error);
        status = ImageStatus::ReadFailed;
        break;
    case CopyEnd::WriteFailed:
        report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE", outcome.error);
        status = ImageStatus::WriteFailed;
        break;
    // The sector sizes of the two sides do not fit together. Unlike the read and write cases, this
    // one leaves status at the code CopyDisk returned.
    case CopyEnd::Unsupported:
        report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE",
               dux::Error(status, L"The input's sectors of " + std::to_wstring(input.GetSectorSize()) +
                                      L" bytes do not fit the output's sectors of " +
                                      std::to_wstring(output.GetSectorSize()) + L" bytes."));
        break;
    case CopyEnd::Completed:
    case CopyEnd::Cancelled:
        // The tables and footers written last belong to the copy: a failed
        // flush fails it.
        status = 0;
        // The flush comes before the check for a stop signal, so when a cancelled copy also fails
        // to flush, the flush error is the reason shown. Status is 0 after this switch only when
        // the copy completed and the flush succeeded.
        if (const dux::Error flushed = output.Flush()) {
            report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE", flushed);
            status = ImageStatus::WriteFailed;
        } else if (outcome.end == CopyEnd::Cancelled) {
            report("IDS_IMAGE_CONVERTER_USERLOG_ERROR_WRITE_IMAGE",
                   dux::Error(ImageStatus::WriteFailed, L"Stopped by a signal at sector " +
                                                            std::to_wstring(outcome.position) + L" of " +
                                                            std::to_wstring(outcome.total) + L"."));
            status = ImageStatus::WriteFailed;
        }
        break;
    }
    // A partly written output must not pass for a finished image, so any status but 0 deletes it
    // before the result line is printed.
    if (status != 0)
        output.Delete();
    CLI::PrintResultToLog(status);
    return status;
}

void ListPhysicalDrives(std::vector<PhysicalDriveEntry>& entries, std::vector<dux::Error>* skipped)
{
    std::vector<std::string> names = PhysicalInfo::ListDiskNames();
    // Looks at no more than the first 16 names. The index doubles as the drive number, so a drive
    // left out leaves a gap: if drive 0 does not open, the next entry still has number 1.
    for (uint32_t number = 0; number < 16 && number < names.size(); ++number) {
        std::string device = PhysicalInfo::DevicePath(PhysicalInfo::PhysicalDriveName(number));
        // Opening read-only is purely a test of access. The descriptor is closed again below
        // without reading from it.
        int fd = device.empty() ? -1 : open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (skipped)
                skipped->push_back(
                    device.empty() ? dux::Error(-1, L"drive " + std::to_wstring(number) + L" has no device node")
                                   : dux::SystemError(-1, L"cannot open " + dux_formats::Utf8ToWide(device), errno));
            continue;
        }
        close(fd);
        // The product text of the drive, cut before the first byte that is
        // not printable ASCII.
        std::string model;
        // The root may be given with or without its closing "/".
        std::string root = PhysicalInfo::RootFolder();
        // The paths below are joined by plain concatenation, so the root has to end in exactly one
        // slash here. An empty root becomes "/".
        if (root.empty() || root.back() != '/')
            root += '/';
        // A missing or unreadable model file is no failure: getline then leaves model empty and
        // the drive is listed without a name.
        std::ifstream file(root + "sys/block/" + names[number] + "/device/model");
        std::getline(file, model);
        size_t end = 0;
        while (end < model.size() && model[end] >= 0x20 && model[end] <= 0x7E)
            ++end;
        model.resize(end);
        // Drops padding at the end, so "DISK A  " becomes "DISK A". Spaces inside the name stay.
        while (!model.empty() && model.back() == ' ')
            model.pop_back();
        // Widening byte by byte is correct because only ASCII from 0x20 to 0x7E is left in model.
        entries.push_back({int32_t(number), std::wstring(model.begin(), model.end())});
    }
}

// "/images/vm/a.vmdk" gives "a.vmdk", and a path without a slash comes back whole. A path ending
// in a slash gives an empty name. Backslashes do not count as separators.
std::wstring GetNameAfterLastSlash(const std::wstring& path)
{
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}
