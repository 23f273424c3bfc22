// A project document restored as the main window restores it, without
// windows: the views, each view's settings and filter, the channel filter,
// and the filters evaluated on a frame.
#include "suite/views/ProjectViews.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string scratchFile()
{
    static std::string path = [] {
        char name[] = "/tmp/project-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = scratchFile();
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    tarnix::serializer::Serializer tree("ostrevi2");
    if (!tree.load(file))
        return 0;
    KVX_MSG frame{};
    frame.type = KVX_MT_STD_DATA;
    frame.length = KVX_CAN_MSG_SIZE;
    const projectviews::StoredViews views = projectviews::readViews("", tree);
    if (views.views.size() > projectviews::kMaxViews)
        __builtin_trap();
    for (const projectviews::StoredView& view : views.views) {
        projectviews::ViewSettings settings = projectviews::readViewSettings(view.page, tree);
        if (settings.filter)
            settings.filter->evaluate(&frame);
    }
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(projectviews::readCondition(".filter", tree));
    if (filter)
        filter->evaluate(&frame);
    return 0;
}
