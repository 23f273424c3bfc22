#include "truck/SdoImageLoader.h"

#include "LoadRecords.h"

bool CSdoImageLoader::ReadSRecordImage(MemFile& image, LoadFile& file)
{
    m_staged = 0;
    bool result = false;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            bar.Line(line.size());
            // A line that is not a record is skipped like a record of a type not taken.
            if (line.size() < 2 || line[0] != 'S')
                continue;
            const char type = line[1];
            if (type == '7' || type == '8' || type == '9') {
                result = true;
                break;
            }
            if (type != '3')
                continue;
            std::uint32_t address;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            if (!loadrec::ReadSRecord(line, 4, address, data, count)) {
                loadrec::ChecksumError();
                break;
            }
            for (std::size_t i = 0; i < count; ++i) {
                imageBuffer[m_staged++] = data[i];
                if (m_staged == kChunkSize) {
                    FlushImageBuffer(image, m_staged, 7);
                    m_staged = 0;
                }
            }
        }
    }
    FlushImageBuffer(image, m_staged, 7);
    m_staged = 0;
    return result;
}

void CSdoImageLoader::FlushImageBuffer(MemFile& image, std::size_t count, int /*recordSize*/)
{
    if (count != 0)
        image.Write(imageBuffer, count);
}
