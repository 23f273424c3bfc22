// The readers of texts from a Hyper-V host: the property reader of CIM-XML
// text, the InstanceID cutter of job paths, the user-text split and the WQL
// escaping. The first byte picks the names asked for.
#include "dux/kit/ConverterKit.h"
#include "dux/platforms/HyperVText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::wstring text = VMConverter::FromUtf8(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    static const wchar_t* names[] = {L"Path", L"ParentPath", L"FileSize", L"Type"};
    static const wchar_t* types[] = {L"string", L"uint64", L"uint16", L"uint32"};
    std::wstring value = L"kept";
    hyperv::PropertyFromText(text, names[data[0] & 3], types[(data[0] >> 2) & 3], value);
    std::wstring id;
    hyperv::JobInstanceId(text, (data[0] & 16) ? L"Msvm_StorageJob" : L"Msvm_ConcreteJob", id);
    std::wstring user, domain;
    hyperv::SplitUser(text, user, domain);
    std::wstring escaped = hyperv::EscapeForWql(text);
    if (escaped.size() < text.size())
        __builtin_trap();
    hyperv::LeadingNumber(text);
    return 0;
}
