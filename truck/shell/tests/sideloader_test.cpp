// The side-loader dialog against three simulated amplifiers on the simulated
// CAN bus, reached through kvxwin; the library's rules on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <canbus/bus.h>
#include <canbus/node.h>
#include <truck/tables/globals.h>
#include <truck/tables/tables.h>
#include <trucksim/amplifier.h>
#include <w32/testing.h>

#include "shell_env.h"
#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/resource.h"
#include "truck/shell/SideLoader.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 13 + seed);
  return b;
}

Bytes Put32s(std::uint32_t a, std::uint32_t b) {
  return {std::uint8_t(a), std::uint8_t(a >> 8), std::uint8_t(a >> 16), std::uint8_t(a >> 24),
          std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16), std::uint8_t(b >> 24)};
}

TEST(SideLoaderRules, TwoPartHeaderIsCheckedWithoutOverflow) {
  sideloader::TwoPartImage image;
  const struct {
    Bytes file;
    bool valid;
  } cases[] = {
      {Put32s(0, 0), true},            // both parts empty
      {{1, 2, 3}, false},              // shorter than the header
      {Put32s(0xFFFFFFFF, 2), false},  // a sum that wraps in 32 bits to 1
      {Put32s(2, 0xFFFFFFFE), false},
      {[] {
         Bytes b = Put32s(2, 1);
         b.insert(b.end(), {7, 8, 9});
         return b;
       }(),
       true},
      {[] {
         Bytes b = Put32s(2, 2);
         b.insert(b.end(), {7, 8, 9});
         return b;
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(sideloader::ParseTwoPartImage(c.file, &image), c.valid);
  ASSERT_TRUE(sideloader::ParseTwoPartImage(sideloader::MakeTwoPartImage({1, 2}, {3}), &image));
  EXPECT_EQ(image.part1, (Bytes{1, 2}));
  EXPECT_EQ(image.part2, (Bytes{3}));
}

TEST(SideLoaderRules, LibraryNamesBothWays) {
  EXPECT_EQ(sideloader::VersionEntry("104CTPA1234.CBF"), L"Version 12.34");
  EXPECT_EQ(sideloader::VersionEntry("104CTPA1234.TRK"), L"Version 12.34 Upload");
  EXPECT_EQ(sideloader::VersionEntry("104CLPA0905.FSP"), L"Version 09.05pkg");
  EXPECT_EQ(sideloader::VersionEntry("104CTPA1.TXT"), L"Version 1..txt");
  EXPECT_EQ(sideloader::EntryFileName(L"Version 12.34", "104C", false), "104CTPA1234.cbf");
  EXPECT_EQ(sideloader::EntryFileName(L"Version 12.34 Upload", "104C", true), "104CLPA1234.trk");
  EXPECT_EQ(sideloader::EntryFileName(L"Version 09.05pkg", "104C", false), "104CTPA0905.fsp");
  EXPECT_EQ(sideloader::VersionText(1234), L"12.34");
  EXPECT_EQ(sideloader::VersionText(7), L"7");
  EXPECT_EQ(sideloader::UploadDigits(L""), "0000");
  EXPECT_EQ(sideloader::UploadDigits(L"9.05"), "0905");
  EXPECT_EQ(sideloader::UploadDigits(L"../12.34"), "1234");
}

class SideLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    truck::tables().reset();
    g_ProgramFolder = dir.root().string();
    g_SavePath = dir.root().string();
    ASSERT_TRUE(bus.start(0));
    writeConfig();
    // The left traction amplifier holds the truck's parameters.
    for (const auto& r : truck::tables().SideLoaderParams)
      left.setValue(r.index, r.subIndex, std::uint32_t(r.defaultRaw));
    left.setValue(0x3123, 0, 180);
    left.setValue(0x3100, 0, 7400);
    left.setValue(0x3106, 0, 0x3FFF);  // 50 %
    left.setValue(0x3132, 0, 0x3F);
    left.setValue(0x3173, 0, 130);
    for (auto* amp : amps()) {
      amp->setValue(0x33BE, 0, 10);  // 10 hours 30 minutes
      amp->setValue(0x33BB, 0, 1800);
      amp->setValue(0x33BF, 0, 0);
      amp->setValue(0x33BC, 0, 0);
      amp->setValue(0x33C0, 0, 0);
      amp->setValue(0x33BD, 0, 0);
      amp->setValue(0x3100, 0, 7400);
      ASSERT_TRUE(amp->start(bus.port()));
    }
  }
  void TearDown() override {
    for (auto* amp : amps()) amp->stop();
    bus.stop();
  }
  void writeConfig() {
    std::ofstream(shelltest::locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
  }
  std::vector<trucksim::SideLoaderAmplifier*> amps() { return {&left, &right, &lift}; }
  static void fast(CSideLoader& dlg) {
    SideLoaderTimings& t = dlg.m_timings;
    t.attemptMs = 400;  // room for a loaded machine's late threads
    t.nmtPauseMs = t.preOpPauseMs = 5;
    t.resetWaitMs = t.defaultsPauseMs = t.defaultsWaitMs = 20;
    t.linkTimerMs = 100;
  }
  static void click(CDialog& d, int list, int row) {
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = d.GetDlgItem(list)->m_hWnd;
    nm.hdr.idFrom = UINT_PTR(list);
    nm.hdr.code = NM_CLICK;
    nm.iItem = row;
    d.SendMessage(WM_NOTIFY, WPARAM(list), reinterpret_cast<LPARAM>(&nm));
  }
  static std::wstring cell(CDialog& d, int list, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : std::wstring();
  }
  static bool readDone(CDialog& d) { return !cell(d, IDC_SL_PARAMS, 19, 1).empty(); }
  // Edits a numeric row through the entry dialog.
  static void edit(CDialog& d, int row, const wchar_t* text) {
    OnDialog(IDD_NUMERIC_ENTRY, [text](CDialog& e) {
      SetText(&e, IDC_NUMERIC_VALUE, text);
      Click(&e, IDOK);
    });
    click(d, IDC_SL_PARAMS, row);
  }
  // The values written to an object of an amplifier, in turn (a request
  // repeated after a slow answer counted once).
  static std::vector<std::uint32_t> written(const trucksim::CanopenNode& amp, std::uint16_t index) {
    std::vector<std::uint32_t> out;
    for (const auto& w : amp.writes())
      if (w.object.first == index && w.data.size() == 4) {
        const std::uint32_t v = w.data[0] | w.data[1] << 8 | w.data[2] << 16 | std::uint32_t(w.data[3]) << 24;
        if (out.empty() || out.back() != v) out.push_back(v);
      }
    return out;
  }
  std::string library() const { return (dir.root() / "Model104C").string(); }
  void putImage(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(library());
    std::ofstream(library() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static int entryIndex(CDialog& d, const wchar_t* text) {
    return static_cast<CComboBox*>(d.GetDlgItem(IDC_SL_VERSIONS))->FindStringExact(-1, text);
  }

  w32::testing::TempDir dir{"truckshell-sideloader"};
  canbus::Bus bus;
  trucksim::SideLoaderAmplifier left{0x26, 1234}, right{0x27, 1187}, lift{0x28, 905};
};

TEST_F(SideLoader, ReadsEditsWritesAndDefaults) {
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    EXPECT_EQ(cell(d, IDC_SL_AMPS, 0, 1), L"12.34");
    EXPECT_EQ(cell(d, IDC_SL_AMPS, 1, 1), L"11.87");
    EXPECT_EQ(cell(d, IDC_SL_AMPS, 2, 1), L"9.05");
    EXPECT_EQ(GetText(&d, IDC_SL_LINK_TEXT), L"CAN USB Adapter connected");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 0, 0), L" Deadman Hours");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 0, 1), L" 103.0 Hrs");  // 10 h 1800 min: 10 * 100 + 30
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 3, 1), L"7400");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 4, 1), L"1940 RPM(5.4 MPH)");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 9, 1), L"   50 %");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 13, 1), L"1");
    EXPECT_TRUE(Texts().empty());
    SaveScreenshot(&d, L"sideloader");

    // The hour meter 123.4 h goes to all three as 12 h and 2040 min; two
    // bit rows cleared write 0x3132 twice, the second with both changes.
    edit(d, 0, L"123.4");
    edit(d, 13, L"0");
    edit(d, 15, L"0");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 0, 1), L" 123.4 Hrs");
    for (auto* amp : amps()) amp->clearWrites();
    AnswerMessageBox(L"Save changes to truck?", IDYES);
    Click(&d, IDC_SL_SEND);
    for (auto* amp : amps()) {
      EXPECT_EQ(written(*amp, 0x33BE), std::vector<std::uint32_t>{12}) << int(amp->node());
      EXPECT_EQ(written(*amp, 0x33BB), std::vector<std::uint32_t>{2040});
      EXPECT_EQ(written(*amp, 0x332F), (std::vector<std::uint32_t>{1, 0}));
      EXPECT_EQ(amp->refusedWrites(), 0);
    }
    EXPECT_EQ(written(left, 0x3132), (std::vector<std::uint32_t>{0x3E, 0x3C}));
    EXPECT_TRUE(written(right, 0x3132).empty());

    // Factory defaults on a 7400: the discharge rate 160, hour meters and model kept.
    AnswerMessageBox(L"Factory Defaults", IDYES);
    Click(&d, IDC_SL_DEFAULTS);
    EXPECT_EQ(left.value(0x3173, 0), 160u);
    EXPECT_EQ(left.value(0x3132, 0), 0x3Fu);
    EXPECT_EQ(left.value(0x33BE, 0), 12u);
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 19, 1), L"160 min");

    // The link goes away: the channel is closed, and opened again when the
    // adapter is back; the first reads are not repeated.
    const int readsBefore = left.requests();
    for (auto* amp : amps()) amp->stop();
    bus.stop();
    ASSERT_TRUE(WaitFor([] { return g_canHandle == -1; }, 5000));
    ASSERT_TRUE(bus.start(0));
    writeConfig();
    for (auto* amp : amps()) ASSERT_TRUE(amp->start(bus.port()));
    ASSERT_TRUE(WaitFor([] { return g_canHandle >= 0 && g_canLinkStatus == CAN_LINK_DATA; }, 8000));
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_SL_LINK_TEXT) == L"CAN USB Adapter connected"; }))
        << shelltest::Narrow(GetText(&d, IDC_SL_LINK_TEXT));
    EXPECT_EQ(left.requests(), readsBefore);  // nothing read again
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A row's value outside its own limits (an entry that missed its check) is
// refused at the write, naming the row, and never reaches an amplifier.
TEST_F(SideLoader, ARowsValueOutsideItsLimitsIsRefusedAndNotWritten) {
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    auto& rows = truck::tables().SideLoaderParams;
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.index == 0x3105; });
    ASSERT_NE(row, rows.end());
    const std::int32_t kept = row->raw;
    for (const std::int32_t raw : {row->max + 1, row->min - 1, 65536}) {
      row->raw = raw;
      for (auto* amp : amps()) amp->clearWrites();
      shelltest::Script();
      AnswerMessageBox(L"Save changes to truck?", IDYES);
      Click(&d, IDC_SL_SEND);
      EXPECT_EQ(Texts(),
                (std::vector<std::wstring>{L"Save changes to truck?", L" Maximum Lift Speed: " + std::to_wstring(raw) +
                                                                          L" is not within 400 to 2500."}));
      for (auto* amp : amps()) EXPECT_TRUE(written(*amp, 0x3105).empty()) << raw << " " << int(amp->node());
    }
    row->raw = kept;
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

}  // namespace

namespace {

TEST_F(SideLoader, LoadsAndUploadsByBlockTransfer) {
  using sideloader::MakeTwoPartImage;
  putImage("104CTPA1300.cbf", MakeTwoPartImage(Pattern(14, 1), Pattern(889, 2)));
  putImage("104CTPA1301.cbf", MakeTwoPartImage({}, Pattern(15, 3)));
  putImage("104CTPA0900.fsp", Pattern(40, 4));
  Bytes wraps = Put32s(0xFFFFFFFF, 2);
  wraps.push_back(1);
  putImage("104CTPA0001.cbf", wraps);
  std::filesystem::permissions(library() + "/104CTPA0001.cbf", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    click(d, IDC_SL_AMPS, 0);
    EXPECT_EQ(GetText(&d, IDC_SL_AMP_NAME), L"Left Traction");
    auto* box = static_cast<CComboBox*>(d.GetDlgItem(IDC_SL_VERSIONS));
    std::vector<std::wstring> entries;
    for (int i = 0; i < box->GetCount(); ++i) {
      CString t;
      box->GetLBText(i, t);
      entries.emplace_back(LPCWSTR(t));
    }
    EXPECT_EQ(entries,
              (std::vector<std::wstring>{L"Version 13.01", L"Version 13.00", L"Version 09.00pkg", L"Version 00.01"}));
    SaveScreenshot(&d, L"sideloader_software");

    // A part of 889 bytes is one block whose segment 127 carries bit 7; 14
    // bytes are two segments; the parts arrive whole and the amplifier is
    // restarted twice.
    shelltest::Script();
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, L"Version 13.00")));
    AnswerMessageBox(L"Load Power amplifiler with Version 13.00", IDYES);
    Click(&d, IDC_SL_LOAD);
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_EQ(left.domain(0x332A, 1), Pattern(14, 1));
    EXPECT_EQ(left.domain(0x332A, 2), Pattern(889, 2));
    Bytes segments = left.segmentBytes();
    ASSERT_EQ(segments.size(), 127u);
    EXPECT_EQ(segments.back(), 0xFF);
    EXPECT_EQ(left.nmtCommands(), (std::vector<std::uint8_t>{0x80, 0x81, 0x81}));

    // An empty first part and 15 bytes in three segments.
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, L"Version 13.01")));
    AnswerMessageBox(L"Load Power", IDYES);
    Click(&d, IDC_SL_LOAD);
    EXPECT_EQ(left.domain(0x332A, 1), Bytes{});
    EXPECT_EQ(left.domain(0x332A, 2), Pattern(15, 3));
    EXPECT_EQ(left.segmentBytes(), (Bytes{0x01, 0x02, 0x83}));

    // A package is refused with a message, a header whose sizes wrap is
    // refused as corrupt; neither sends anything.
    const auto writesBefore = left.writes().size();
    shelltest::Script();
    for (const wchar_t* entry : {L"Version 09.00pkg", L"Version 00.01"}) {
      ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, entry)));
      AnswerMessageBox(L"Load Power", IDYES);
      Click(&d, IDC_SL_LOAD);
    }
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[1].find(L"package cannot be loaded"), std::wstring::npos);
    EXPECT_EQ(texts[3], L"Bad or Corrupted load file");
    EXPECT_EQ(left.writes().size(), writesBefore);

    // Upload of a part of three blocks and one of 100 bytes: the library file
    // holds both with their sizes, named by the amplifier's version.
    left.setDomain(0x332A, 1, Pattern(2000, 5));
    left.setDomain(0x332A, 2, Pattern(100, 6));
    shelltest::Script();
    AnswerMessageBox(L"UpLoad Power amplifiler software version 1234", IDYES);
    Click(&d, IDC_SL_UPLOAD);
    EXPECT_EQ(Texts().back(), L"Please re-key to restart truck\nSelect OK after restart");
    std::ifstream in(library() + "/104CTPA1234.trk", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, MakeTwoPartImage(Pattern(2000, 5), Pattern(100, 6)));
    EXPECT_FALSE(std::filesystem::exists(library() + "/104CTPA1234.trk.part"));
    EXPECT_EQ(left.value(0x3327, 0), 0u);

    // ... and loads back the same.
    ASSERT_GE(entryIndex(d, L"Version 12.34 Upload"), 0);
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, L"Version 12.34 Upload")));
    AnswerMessageBox(L"Load Power", IDYES);
    left.setDomain(0x332A, 1, {});
    Click(&d, IDC_SL_LOAD);
    EXPECT_EQ(left.domain(0x332A, 1), Pattern(2000, 5));
    EXPECT_EQ(left.domain(0x332A, 2), Pattern(100, 6));

    // Install copies a chosen version into the library and lists it.
    shelltest::Script();
    const std::string chosen = (dir.root() / "104CTPA1402.cbf").string();
    std::ofstream(chosen, std::ios::binary) << std::string(8, '\0');
    AnswerFileDialog({ToCString(chosen).GetString()});
    Click(&d, IDC_SL_INSTALL);
    EXPECT_TRUE(std::filesystem::exists(library() + "/104CTPA1402.cbf"));
    EXPECT_EQ(entryIndex(d, L"Version 14.02"), 0);

    // A read-only library file is deleted.
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, L"Version 00.01")));
    AnswerMessageBox(L"Delete Version 00.01", IDOK);
    Click(&d, IDC_SL_DELETE);
    EXPECT_FALSE(std::filesystem::exists(library() + "/104CTPA0001.cbf"));
    EXPECT_LT(entryIndex(d, L"Version 00.01"), 0);

    // The lift amplifier without a second part: a valid file with size2 0.
    click(d, IDC_SL_AMPS, 2);
    lift.setDomain(0x332A, 1, Pattern(30, 7));
    AnswerMessageBox(L"UpLoad", IDYES);
    Click(&d, IDC_SL_UPLOAD);
    std::ifstream liftIn(library() + "/104CLPA0905.trk", std::ios::binary);
    const Bytes liftFile((std::istreambuf_iterator<char>(liftIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(liftFile, MakeTwoPartImage(Pattern(30, 7), {}));
    EXPECT_EQ(entryIndex(d, L"Version 09.05 Upload"), 0);
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// An image whose two parts are both empty is refused before the amplifiers
// go pre-operational and the program guard is written.
TEST_F(SideLoader, AnImageOfNoBytesChangesNoAmplifier) {
  putImage("104CTPA1500.cbf", sideloader::MakeTwoPartImage({}, {}));
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    click(d, IDC_SL_AMPS, 0);
    const auto writes = left.writes().size();
    shelltest::Script();
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, entryIndex(d, L"Version 15.00")));
    AnswerMessageBox(L"Load Power", IDYES);
    Click(&d, IDC_SL_LOAD);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], L"The software load file holds no software.");
    EXPECT_EQ(left.writes().size(), writes);
    EXPECT_TRUE(left.nmtCommands().empty());
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(SideLoader, FaultsEndWithTheirMessages) {
  left.abortObject(0x3120, 0, 0x06020000);
  putImage("104CTPA1300.cbf", sideloader::MakeTwoPartImage(Pattern(14, 1), Pattern(2000, 2)));
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    // An aborted read shows its row and the reading goes on.
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Read error -  BDI Lift Lockout Percent"});
    left.clearAborts();

    // An answer for another object is retried; ten of them fail the read.
    shelltest::Script();
    left.wrongObjectReplies = 9;
    Click(&d, IDC_SL_READ);
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(readDone(d));
    left.wrongObjectReplies = 10;
    Click(&d, IDC_SL_READ);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"No response from Traction Amplifier",
                                                  L"Read Stopped, Check connection and retry Read"}));

    // A silent amplifier stops the reading.
    shelltest::Script();
    left.silent = true;
    Click(&d, IDC_SL_READ);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"No response from Traction Amplifier",
                                                  L"Read Stopped, Check connection and retry Read"}));
    EXPECT_EQ(static_cast<CListCtrl*>(d.GetDlgItem(IDC_SL_PARAMS))->GetItemCount(), 1);
    left.silent = false;

    // Late duplicates of every answer are never taken for a later request's.
    shelltest::Script();
    left.duplicateAfterMs = 3;
    left.duplicateReplies = 1000;
    Click(&d, IDC_SL_READ);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 0, 1), L" 103.0 Hrs");
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 19, 1), L"130 min");
    click(d, IDC_SL_AMPS, 0);
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, 0));
    AnswerMessageBox(L"Load Power", IDYES);
    Click(&d, IDC_SL_LOAD);
    EXPECT_EQ(Texts().size(), 1u) << [] {
      std::string all;
      for (const std::wstring& t : Texts()) all += FromCString(CString(t.c_str())) + "\n";
      return all;
    }();
    EXPECT_EQ(left.domain(0x332A, 2), Pattern(2000, 2));
    left.duplicateReplies = 0;

    // A block acknowledged short of its last segment fails the load; the
    // amplifier is restarted all the same.
    shelltest::Script();
    left.outOfSequenceAt = 3;
    ASSERT_TRUE(Select(&d, IDC_SL_VERSIONS, 0));
    AnswerMessageBox(L"Load Power", IDYES);
    Click(&d, IDC_SL_LOAD);
    EXPECT_EQ(Texts().back(), L"Power amplifier not loaded");
    EXPECT_EQ(left.resets(), 4);

    // An upload segment out of sequence ends its block; the amplifier sends
    // again from there, and the file is whole.
    left.setDomain(0x332A, 1, Pattern(1500, 8));
    left.setDomain(0x332A, 2, Pattern(9, 9));
    left.outOfSequenceAt = 5;
    AnswerMessageBox(L"UpLoad", IDYES);
    Click(&d, IDC_SL_UPLOAD);
    std::ifstream in(library() + "/104CTPA1234.trk", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, sideloader::MakeTwoPartImage(Pattern(1500, 8), Pattern(9, 9)));

    // An amplifier whose every block is out of sequence from its first
    // segment ends the upload; the library file stays as it was.
    shelltest::Script();
    left.outOfSequenceEveryBlock = true;
    left.outOfSequenceAt = 1;
    AnswerMessageBox(L"UpLoad", IDYES);
    AnswerMessageBox(L"already exists", IDYES);
    Click(&d, IDC_SL_UPLOAD);
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], L"block rcv error");
    EXPECT_EQ(texts[texts.size() - 2], L"Unable to upload");
    std::ifstream again(library() + "/104CTPA1234.trk", std::ios::binary);
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), file);
    left.outOfSequenceEveryBlock = false;
    left.outOfSequenceAt = 0;
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

}  // namespace

namespace {

// A frame passed over (another object's answer) with the awaited answer
// right behind it: the answer is taken in the one attempt, however late the
// waiting thread looks at the first.
TEST_F(SideLoader, AnAnswerRightBehindAPassedOverFrameIsTaken) {
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    left.silent = true;
    canbus::Node answerer;
    ASSERT_TRUE(answerer.connect(bus.port()));
    // Answers the next read request of the left amplifier with another
    // object's value and then, back to back, its own.
    auto answerNext = [&] {
      return std::thread([&] {
        for (int i = 0; i < 100; ++i) {
          auto f = answerer.read_frame(100);
          if (!f || f->id != 0x626 || f->data[0] != 0x40) continue;
          canbus::Frame other;
          other.id = 0x5A6;
          other.dlc = 8;
          other.data = {0x43, std::uint8_t(f->data[1] + 1), f->data[2], f->data[3], 1, 0, 0, 0};
          canbus::Frame own = other;
          own.data = {0x43, f->data[1], f->data[2], f->data[3], 0x2A, 0, 0, 0};
          answerer.send(other);
          answerer.send(own);
          return;
        }
      });
    };
    const sdo::Request read = sdo::Upload({0x3123, 0});
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
      std::thread answer = answerNext();
      EXPECT_TRUE(dlg.SdoRequest(0x26, read, 2000, true, 1)) << "round " << round;
      answer.join();
      EXPECT_EQ(dlg.Reply().msg[1], 0x23);
      EXPECT_EQ(dlg.Reply().msg[4], 0x2A);
    }
    left.silent = false;
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(SideLoader, ModelEditSettingsFileAmplifierButtonsAndExit) {
  left.setValue(0x3100, 0, 7300);
  CSideLoader dlg;
  fast(dlg);
  OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return readDone(d); }, 8000));
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 3, 1), L"7300");

    // The info tip of a row shows its help text in the help line.
    NMLVGETINFOTIP tip{};
    tip.hdr.hwndFrom = d.GetDlgItem(IDC_SL_PARAMS)->m_hWnd;
    tip.hdr.idFrom = IDC_SL_PARAMS;
    tip.hdr.code = LVN_GETINFOTIPW;
    tip.iItem = 4;
    d.SendMessage(WM_NOTIFY, IDC_SL_PARAMS, reinterpret_cast<LPARAM>(&tip));
    EXPECT_EQ(GetText(&d, IDC_SL_HELP_LINE), L"Range 50 to 1940");

    // The model chosen again changes nothing; 7400 is a change for all three.
    auto choose = [&](int index) {
      OnDialog(IDD_DURNAK_LENTRY, [index](CDialog& e) {
        EXPECT_EQ(GetText(&e, IDC_LENTRY_LABEL), L" Truck Model");
        auto* combo = static_cast<CComboBox*>(FindControl(&e, IDC_LENTRY_COMBO));
        combo->ShowDropDown(TRUE);
        Select(&e, IDC_LENTRY_COMBO, index);
        combo->ShowDropDown(FALSE);  // the list closes on the choice
        Click(&e, IDOK);
      });
      click(d, IDC_SL_PARAMS, 3);
    };
    choose(0);
    AnswerMessageBox(L"", IDYES);
    Click(&d, IDC_SL_SEND);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"No changes have been made"});
    choose(1);
    EXPECT_EQ(cell(d, IDC_SL_PARAMS, 3, 1), L"7400");
    shelltest::Script();
    AnswerMessageBox(L"Save changes to truck?", IDYES);
    Click(&d, IDC_SL_SEND);
    for (auto* amp : amps()) EXPECT_EQ(amp->value(0x3100, 0), 7400u) << int(amp->node());

    // The settings file: the amplifiers and the parameters in 30-character columns.
    const std::string path = (dir.root() / "truck.cfg").string();
    AnswerFileDialog({ToCString(path).GetString()});
    Click(&d, IDC_SL_SAVE);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "Left Traction                 OS 12.34, VCL , Param Block \r");
    EXPECT_EQ(lines[6], " Truck Model                  7400\r");
    EXPECT_EQ(lines[23], "\r");

    // The amplifier and library buttons need a selected amplifier.
    shelltest::Script();
    Click(&d, IDC_SL_CLEAR_LOG);
    Click(&d, IDC_SL_INSTALL);
    Click(&d, IDC_SL_UPLOAD);
    Click(&d, IDC_SL_LOAD);
    Click(&d, IDC_SL_DELETE);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Please select a amplifier", L"Please select a amplifier",
                                                  L"Please select a amplifier to upload",
                                                  L"Please select a amplifier and software version to load",
                                                  L"Please select a software version to to delete."}));
    click(d, IDC_SL_AMPS, 1);
    AnswerMessageBox(L"Clear Amplifier Error Log?", IDYES);
    Click(&d, IDC_SL_CLEAR_LOG);
    AnswerMessageBox(L"Reset Amplifier Defaults?", IDYES);
    Click(&d, IDC_SL_AMP_DEFAULTS);
    EXPECT_EQ(right.value(0x343B, 0), 1u);
    EXPECT_EQ(right.value(0x3180, 0), 0xFFFFFFFFu);

    // EXIT with a change answered No writes nothing.
    edit(d, 4, L"1000");
    left.clearWrites();
    shelltest::Script();
    AnswerMessageBox(L"Changes have been made.\nSave changes to truck?", IDNO);
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Changes have been made.\nSave changes to truck?"});
  EXPECT_TRUE(left.writes().empty());
}

TEST_F(SideLoader, SilentAmplifiersAndNoAdapter) {
  // No frame ever arrives: the indicator stays red and nothing is read.
  for (auto* amp : amps()) amp->silent = true;
  {
    CSideLoader dlg;
    fast(dlg);
    OnDialog(IDD_SIDE_LOADER, [&](CDialog& d) {
      Pump(600);
      EXPECT_EQ(GetText(&d, IDC_SL_LINK_TEXT), L"CAN USB Adapter not connected");
      EXPECT_EQ(BackColour(&d, IDC_SL_LINK), RGB(255, 0, 0));
      EXPECT_EQ(static_cast<CListCtrl*>(d.GetDlgItem(IDC_SL_PARAMS))->GetItemCount(), 0);
      Click(&d, IDC_SL_READ);
      EXPECT_EQ(static_cast<CListCtrl*>(d.GetDlgItem(IDC_SL_PARAMS))->GetItemCount(), 0);
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(left.requests(), 0);
  }
  // No adapter: "Try again?" answered Cancel ends the dialog with -2.
  for (auto* amp : amps()) amp->stop();
  bus.stop();
  shelltest::Script();
  AnswerMessageBox(L"Try again?", IDCANCEL);
  CSideLoader dlg;
  EXPECT_EQ(dlg.DoModal(), -2);
  // (The channel's own message goes to the link's message hook, which the
  // program's start-up installs.)
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(), L"Try again?");
  EXPECT_EQ(g_canHandle, -1);
}

}  // namespace
