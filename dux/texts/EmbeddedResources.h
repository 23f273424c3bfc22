// The table of resources that the build embeds into the program (generated
// by EmbedResources.cmake).
#pragma once

#include <cstddef>

struct EmbeddedResource {
    const char* type;
    int number;
    const char* data;
    size_t size;
};

extern const EmbeddedResource g_embeddedResources[];
extern const size_t g_embeddedResourceCount;
