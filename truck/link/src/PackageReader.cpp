#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <minizip/unzip.h>
#include <vector>

#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

namespace {

bool EndsWith(const std::string& name, const char* end)
{
    const std::size_t e = std::strlen(end);
    return name.size() >= e && name.compare(name.size() - e, e, end) == 0;
}

bool Fail(unzFile zip, const char* text)
{
    LinkMessageBox(text);
    unzClose(zip);
    return false;
}

} // namespace

bool CMailboxCanopen::ExtractPackage(const std::string& path, MemFile& osStream, MemFile& appStream)
{
    unzFile zip = unzOpen(path.c_str());
    if (zip == nullptr) {
        LinkMessageBox("Could not open file. Try again.");
        return false;
    }
    unz_global_info global;
    if (unzGetGlobalInfo(zip, &global) != UNZ_OK)
        return Fail(zip, "Could not read zip folder information");
    std::uint64_t total = 0;
    // Each image is as whole as the entries it is made of.
    std::optional<WholeFile> osWhole, appWhole;
    bool osTaken = false, appTaken = false;
    for (uLong entry = 0; entry < global.number_entry; ++entry) {
        // The stored name is taken whole, at its stored length: minizip leaves
        // a name that fills the buffer without its terminating zero.
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return Fail(zip, "Could not read zip folder information");
        std::string name(info.size_filename, '\0');
        unz_file_info again;
        if (!name.empty() && unzGetCurrentFileInfo(zip, &again, name.data(), static_cast<uLong>(name.size()), nullptr,
                                                   0, nullptr, 0) != UNZ_OK)
            return Fail(zip, "Could not read zip folder information");
        MemFile* target;
        std::optional<WholeFile>* whole;
        bool* taken;
        if (EndsWith(name, ".bin")) {
            target = &osStream;
            whole = &osWhole;
            taken = &osTaken;
        } else if (EndsWith(name, ".cpkg")) {
            target = &appStream;
            whole = &appWhole;
            taken = &appTaken;
        } else
            return Fail(zip, "Software package contains invalid files.");
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            return Fail(zip, "Could not open file inside package. Please check package and try again.");
        // The declared size is the archive's word: it is capped, and the read
        // must give exactly that many bytes.
        // The entries of one kind are appended to one image: the whole
        // package is capped too, not only each entry.
        total += info.uncompressed_size;
        if (info.uncompressed_size > kMaxPackageEntry || total > kMaxPackageTotal) {
            unzCloseCurrentFile(zip);
            return Fail(zip, "Error while reading data in software package.");
        }
        std::vector<char> buffer(info.uncompressed_size);
        const int read = info.uncompressed_size == 0
                             ? 0
                             : unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        // Closing the entry checks its CRC once all of it was read.
        const int closed = unzCloseCurrentFile(zip);
        if (read < 0 || static_cast<uLong>(read) != info.uncompressed_size || closed != UNZ_OK)
            return Fail(zip, "Error while reading data in software package.");
        target->Write(buffer.data(), buffer.size());
        const std::optional<WholeFile> entryWhole =
            LoadEnd::ArchiveEntry(read, info.uncompressed_size, closed == UNZ_OK);
        *whole = *taken ? LoadEnd::Both(*whole, entryWhole) : entryWhole;
        *taken = true;
        const int next = unzGoToNextFile(zip);
        if (next != UNZ_OK && next != UNZ_END_OF_LIST_OF_FILE)
            return Fail(zip, "Could not read next file.");
    }
    unzClose(zip);
    osStream.Seal(osWhole);
    appStream.Seal(appWhole);
    return true;
}
