// The file dialog: the filter syntax, several chosen files, the overwrite prompt.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <filesystem>
#include <fstream>

#include <afxdlgs.h>
#include <mfc_testing.h>

namespace {

using Filters = std::vector<std::pair<std::wstring, std::vector<std::wstring>>>;

// Reduces each parsed filter to a plain pair, so that one EXPECT_EQ can compare a whole result.
Filters Parse(const wchar_t* text) {
  Filters out;
  for (auto& f : mfc::ParseFileFilter(text)) out.emplace_back(f.description, f.patterns);
  return out;
}

// Descriptions and pattern lists alternate between single bars, and an empty field ends the list:
// in "A|*.a||B|*.b||" the double bar stops the parse before B. Patterns are split at semicolons,
// trimmed and dropped when empty, so "*.a; *.b ;;" gives two. A filter left without patterns, like
// "Blank", is skipped and the parse goes on.
TEST(FileFilter, ParsesTheFrameworkSyntax) {
  struct Case {
    const wchar_t* text;
    Filters expected;
  } cases[] = {
      {L"Text (*.txt)|*.txt||", {{L"Text (*.txt)", {L"*.txt"}}}},
      {L"Software (*.s37;*.fsp)|*.s37;*.fsp|All files (*.*)|*.*||",
       {{L"Software (*.s37;*.fsp)", {L"*.s37", L"*.fsp"}}, {L"All files (*.*)", {L"*.*"}}}},
      {L"S-records (*s37)|*s37||", {{L"S-records (*s37)", {L"*s37"}}}},
      {L"RFID (RFID*hex)|RFID*hex|", {{L"RFID (RFID*hex)", {L"RFID*hex"}}}},
      {L"Binary|*.bin", {{L"Binary", {L"*.bin"}}}},
      {L"A|*.a; *.b ;;|", {{L"A", {L"*.a", L"*.b"}}}},
      {L"A|*.a||B|*.b||", {{L"A", {L"*.a"}}}},
      {L"Empty||B|*.b||", {}},
      {L"Lonely text", {}},
      {L"Blank| ; |B|*.b||", {{L"B", {L"*.b"}}}},
      {L"", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << (c.text ? CW2A(c.text) : "null");
}

class FileDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mfc::testing::InitGui(); }
  void SetUp() override {
    mfc::testing::ResetScript();
    mfc::testing::EnableScript();
  }
  w32::testing::TempDir temp_{"mfc_fd"};
  // Must stay declared after temp_, because members are initialised in declaration order and this
  // one reads temp_.root().
  const std::filesystem::path dir_ = temp_.root();
};

TEST_F(FileDialogTest, OpenWithSeveralFilesIteratesThemInOrder) {
  std::wstring a = (dir_ / "104CTPA1.cbf").wstring(), b = (dir_ / "104CTPA2.fsp").wstring();
  mfc::testing::AnswerFileDialog({a, b});
  CFileDialog dlg(TRUE, nullptr, L"104CTPA*.cbf;104CTPA*.fsp",
                  OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR,
                  L"Software (*.cbf;*.fsp)|*.cbf;*.fsp||");
  ASSERT_EQ(dlg.DoModal(), IDOK);
  std::vector<std::wstring> got;
  // GetNextPathName moves pos on through its reference parameter and leaves it null after the last
  // file, which ends the loop.
  for (POSITION pos = dlg.GetStartPosition(); pos;) got.push_back(dlg.GetNextPathName(pos).GetString());
  EXPECT_EQ(got, (std::vector<std::wstring>{a, b}));
  EXPECT_EQ(dlg.GetFileName(), CString(L"104CTPA1.cbf"));
  EXPECT_EQ(dlg.GetFileExt(), CString(L"cbf"));
  EXPECT_EQ(dlg.GetFileTitle(), CString(L"104CTPA1"));
  EXPECT_EQ(dlg.GetFolderPath(), CString(dir_.wstring().c_str()));

  // An empty answer stands for Cancel. The same dialog object is run again to show that the first
  // run's files are no longer listed.
  mfc::testing::AnswerFileDialog({});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.GetStartPosition(), nullptr);
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAFileAndNoChoosesAgain) {
  std::wstring existing = (dir_ / "report.txt").wstring(), fresh = (dir_ / "other").wstring();
  std::ofstream(dir_ / "report.txt") << "x";
  // The answers are used up in order: the existing file brings up the prompt, No sends the dialog
  // back for another choice, and the second answer is then taken. "other" has no extension, so it
  // becomes "other.txt".
  mfc::testing::AnswerMessageBox(L"already exists", IDNO);
  mfc::testing::AnswerFileDialog({existing});
  mfc::testing::AnswerFileDialog({fresh});
  CFileDialog dlg(FALSE, L"txt", nullptr, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, L"Text (*.txt)|*.txt||");
  ASSERT_EQ(dlg.DoModal(), IDOK);
  // The existing file was refused; the new name takes the default extension.
  EXPECT_EQ(dlg.GetPathName(), CString((fresh + L".txt").c_str()));
  EXPECT_EQ(CString(dlg.m_ofn.lpstrFile), dlg.GetPathName());
  // Only the refused file caused a prompt; the new name does not exist on disk.
  ASSERT_EQ(mfc::testing::MessageBoxes().size(), 1u);
  EXPECT_NE(mfc::testing::MessageBoxes()[0].text.find(existing), std::wstring::npos);

  mfc::testing::ResetScript();
  mfc::testing::EnableScript();
  mfc::testing::AnswerMessageBox(L"already exists", IDYES);
  mfc::testing::AnswerFileDialog({existing});
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), CString(existing.c_str()));
}

}  // namespace
