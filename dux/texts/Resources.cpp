/*
 * Finds blobs by a linear scan of the embedded table and parses the version text compiled in as
 * DUX_FILE_VERSION. Without that macro the numeric getter fails and the string getter yields an
 * empty string.
 */
#include "dux/texts/Resources.h"

#include "dux/texts/EmbeddedResources.h"

#include <cstdio>
#include <cstring>

bool FindEmbeddedResource(const char* type, int number, std::string_view& bytes)
{
    for (size_t i = 0; i < g_embeddedResourceCount; ++i) {
        const EmbeddedResource& resource = g_embeddedResources[i];
        if (resource.number == number && std::strcmp(resource.type, type) == 0) {
            // The view refers to the table's data without copying it; on a miss, bytes keeps its
            // old value.
            bytes = std::string_view(resource.data, resource.size);
            return true;
        }
    }
    return false;
}

bool GetFileVersionParts(uint16_t parts[4])
{
#ifdef DUX_FILE_VERSION
    unsigned values[4] = {};
    if (std::sscanf(DUX_FILE_VERSION, "%u.%u.%u.%u", &values[0], &values[1], &values[2], &values[3]) != 4)
        return false;
    // Each part is cut to 16 bits: 65537 would become 1.
    for (int i = 0; i < 4; ++i)
        parts[i] = uint16_t(values[i]);
    return true;
#else
    return false;
#endif
}

std::wstring GetFileVersionString()
{
    static const std::wstring version = [] {
        uint16_t parts[4];
        if (!GetFileVersionParts(parts))
            return std::wstring();
        wchar_t text[64];
        std::swprintf(text, 64, L"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
        return std::wstring(text);
    }();
    return version;
}
