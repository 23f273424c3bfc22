// The readers of host texts: property values (with entities decoded), job
// paths and user texts.
#include "dux/platforms/HyperVText.h"
#include "dux/platforms/WrapperHyperV.h"

#include <gtest/gtest.h>

namespace {

TEST(HyperVText, PropertyFromText)
{
    const std::wstring head = L"<INSTANCE CLASSNAME=\"X\">";
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
        const wchar_t* type;
        const wchar_t* expected; // the value after the read (it starts as "before")
    } cases[] = {
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE>C:\\a.vhdx</VALUE></PROPERTY>", L"Path", L"string",
         L"C:\\a.vhdx"},
        // Entities and character references are decoded.
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE>R&amp;D &lt;x&gt; &quot;&apos; "
         L"&#65;&#x42;</VALUE></PROPERTY>",
         L"Path", L"string", L"R&D <x> \"' AB"},
        // A reference to no character, or an unknown entity, stays as written.
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE>&#0;&bogus;&#xD800;</VALUE></PROPERTY>", L"Path", L"string",
         L"&#0;&bogus;&#xD800;"},
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE><![CDATA[a&amp;b]]></VALUE></PROPERTY>", L"Path", L"string",
         L"a&amp;b"},
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE><![CDATA[open</VALUE></PROPERTY>", L"Path", L"string", L""},
        {L"<PROPERTY NAME=\"Path\" CLASSORIGIN=\"Y\" TYPE=\"string\"><VALUE>a</VALUE></PROPERTY>", L"Path", L"string",
         L"before"},
        {L"<PROPERTY NAME=\"Path\" TYPE=\"uint64\"><VALUE>1</VALUE></PROPERTY>", L"Path", L"string", L"before"},
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"></PROPERTY>", L"Path", L"string", L"before"},
        {L"<PROPERTY NAME=\"Path\" TYPE=\"string\"><VALUE>never closed", L"Path", L"string", L""},
        {L"<PROPERTY NAME=\"ParentPath\" TYPE=\"string\"><VALUE>p</VALUE></PROPERTY>", L"Path", L"string", L"before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring value = L"before";
        WrapperHyperV::getPropertyFromText(head + c.text + L"</INSTANCE>", c.name, c.type, value);
        EXPECT_EQ(value, c.expected);
    }
}

TEST(HyperVText, JobPathsAndUserTexts)
{
    std::wstring id;
    EXPECT_TRUE(hyperv::JobInstanceId(L"\\\\H\\root\\virtualization\\v2:Msvm_StorageJob.InstanceID=\"A-1\"",
                                      L"Msvm_StorageJob", id));
    EXPECT_EQ(id, L"A-1");
    EXPECT_FALSE(hyperv::JobInstanceId(L"\\\\H\\root\\virtualization\\v2:Msvm_StorageJob.InstanceID=\"A-1\"",
                                       L"Msvm_ConcreteJob", id));
    EXPECT_FALSE(hyperv::JobInstanceId(L"Msvm_StorageJob.InstanceID=\"", L"Msvm_StorageJob", id));
    struct Split {
        const wchar_t* text;
        bool domain;
        const wchar_t* user;
        const wchar_t* dom;
    } splits[] = {
        {L"LAB\\admin", true, L"admin", L"LAB"}, {L"admin@lab.example", true, L"admin", L"lab.example"},
        {L"a\\b@c", true, L"b@c", L"a"},         {L"admin", false, L"admin", L""},
        {L"\\admin", false, L"\\admin", L""},    {L"@admin", false, L"@admin", L""},
    };
    for (const auto& s : splits) {
        SCOPED_TRACE(s.text);
        std::wstring user, domain;
        EXPECT_EQ(hyperv::SplitUser(s.text, user, domain), s.domain);
        EXPECT_EQ(user, s.user);
        EXPECT_EQ(domain, s.dom);
    }
    EXPECT_EQ(hyperv::EscapeForWql(L"\\\\H\\ns:C.K=\"a\\\\b\""), L"\\\\\\\\H\\\\ns:C.K=\\\"a\\\\\\\\b\\\"");
    EXPECT_EQ(hyperv::LeadingNumber(L" 123abc"), 123u);
    EXPECT_EQ(hyperv::LeadingNumber(L"x1"), 0u);
}

} // namespace
