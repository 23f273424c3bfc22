// The registry: result codes, size rules, stored order, concurrent writers.
#include "support.hpp"

#include <cstring>
#include <thread>

using w32test::Peer;

namespace {

class Registry : public ::testing::Test {
 protected:
  // Each test gets a key named after itself, so values of one test do not show in another. Three
  // tests spell that path out again, so a renamed test needs its literal changed as well.
  void SetUp() override {
    std::string path =
        std::string("Software\\Tests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  void set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void setDword(const char* name, DWORD v) { set(name, REG_DWORD, &v, 4); }

  std::vector<std::string> enumNames() {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[64];
      // RegEnumValueA takes the room in n and returns the name's length in it, without the NUL, so
      // n is set afresh for each index. A name of more than 63 characters would end the loop just
      // like the end of the list.
      DWORD n = sizeof name;
      if (RegEnumValueA(key_, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, n);
    }
    return names;
  }

  HKEY key_ = nullptr;
};

TEST_F(Registry, MissingKeysAndValues) {
  HKEY k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tests\\Nowhere", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tests\\MissingKeysAndValues", 0, KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);  // the root keys are apart
  DWORD type, size = 4;
  BYTE data[4];
  EXPECT_EQ(RegQueryValueExA(key_, "absent", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key_, "absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "x", nullptr, &type, data, &size), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, KeysOpenCaseInsensitivelyAndCreateReportsWhetherNew) {
  HKEY k;
  DWORD disposition;
  // One call creates the missing parent "Sub" along with "Deeper".
  ASSERT_EQ(RegCreateKeyExA(key_, "Sub\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExA(key_, "SUB\\deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);
  // k stays open on "sub" until the end, because the last checks need a handle to a key that has
  // been deleted.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "software\\TESTS\\KeysOpenCaseInsensitivelyAndCreateReportsWhetherNew\\sub", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  // Subkeys enumerate in name order; a key with subkeys cannot be deleted.
  HKEY other;
  // Created after "Sub" but listed first, so the order is not that of creation, unlike the order
  // of values.
  RegCreateKeyExA(key_, "Alpha", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr);
  RegCloseKey(other);
  char name[32];
  DWORD n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(key_, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Alpha");
  n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(key_, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Sub");
  n = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key_, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteKeyA(key_, "Sub"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(key_, "Sub\\Deeper"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(key_, "Sub"), ERROR_SUCCESS);
  DWORD v = 1;
  // The key behind k is already gone, yet the missing write access is what gets reported. The read
  // below, which the handle does allow, gets ERROR_KEY_DELETED.
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
            ERROR_ACCESS_DENIED);  // read-only open
  EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(k);
}

TEST_F(Registry, EveryTypeComesBackAsStored) {
  const DWORD dword = 0xA1B2C3D4;
  const BYTE binary[] = {0x00, 0xFF, 0x0A, 0x20, 0x25};
  const char multi[] = "one\0two words\0";  // with the final terminator: 15 bytes
  const std::string longText = std::string(10000, 'x') + '\0';
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"text", REG_SZ, "hello", 6},
      {"expand", REG_EXPAND_SZ, "%PATH%\\bin", 11},
      {"number", REG_DWORD, &dword, 4},
      {"bytes", REG_BINARY, binary, sizeof binary},
      {"list", REG_MULTI_SZ, multi, sizeof multi},
      {"long", REG_SZ, longText.data(), DWORD(longText.size())},
      {"empty", REG_BINARY, nullptr, 0},
      {"with space = and %", REG_SZ, "\xC4rger \x80", 8},  // Windows-1252 text
      {"", REG_SZ, "default", 8},                          // the key's default value
  };
  // All values are stored before the first is read, so a write that harms its neighbours shows up
  // too.
  for (auto& c : cases) set(c.name, c.type, c.data, c.size);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0, size = 0;
    // A null data pointer asks only for the type and the size.
    ASSERT_EQ(RegQueryValueExA(key_, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    // The buffer has one byte more than the call is told of through size; it must still be 0xEE
    // afterwards.
    std::vector<BYTE> buffer(size + 1, 0xEE);
    ASSERT_EQ(RegQueryValueExA(key_, c.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.size),
              std::string(static_cast<const char*>(c.data), c.data ? c.size : 0));
    EXPECT_EQ(buffer[c.size], 0xEE) << "wrote past the data";
  }
  // The wide view of a string: wchar_t units, the same text.
  wchar_t wide[16];
  DWORD size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key_, L"WITH SPACE = AND %", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  // The text is seven characters and a NUL, so 8 units, counted in bytes. Byte 0xC4 becomes U+00C4
  // and byte 0x80 becomes U+20AC, which a Latin-1 reading would not give.
  EXPECT_EQ(size, 8 * sizeof(wchar_t));
  EXPECT_STREQ(wide, L"\u00C4rger \u20AC");
}

TEST_F(Registry, SizeRules) {
  set("text", REG_SZ, "abcdef", 7);
  struct Case {
    DWORD room;
    LSTATUS result;
    DWORD sizeAfter;
  } cases[] = {{0, ERROR_MORE_DATA, 7}, {6, ERROR_MORE_DATA, 7}, {7, ERROR_SUCCESS, 7}, {100, ERROR_SUCCESS, 7}};
  // "abcdef" needs 7 bytes with its NUL, so room for 6 fails although the letters would fit. In
  // each case size ends as 7, the bytes stored, whether the data was copied or not.
  for (auto& c : cases) {
    char buffer[100];
    DWORD size = c.room;
    EXPECT_EQ(RegQueryValueExA(key_, "text", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), c.result)
        << c.room;
    EXPECT_EQ(size, c.sizeAfter);
  }
  // Data without a size is refused, as the room is unknown; &cases is only a non-null address.
  // With both null, the call below still gives the type.
  EXPECT_EQ(RegQueryValueExA(key_, "text", nullptr, nullptr, reinterpret_cast<BYTE*>(&cases), nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD type;
  EXPECT_EQ(RegQueryValueExA(key_, "text", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
}

TEST_F(Registry, ValuesEnumerateInStoredOrder) {
  setDword("zeta", 1);
  setDword("alpha", 2);
  setDword("Mid", 3);
  setDword("ZETA", 4);  // replacing keeps the place, and the first spelling
  EXPECT_EQ(enumNames(), (std::vector<std::string>{"zeta", "alpha", "Mid"}));
  ASSERT_EQ(RegDeleteValueA(key_, "ALPHA"), ERROR_SUCCESS);
  // Deleting gives up the place, so the same name set again goes to the end.
  setDword("alpha", 5);
  EXPECT_EQ(enumNames(), (std::vector<std::string>{"zeta", "Mid", "alpha"}));
  DWORD v, size = 4;
  ASSERT_EQ(RegQueryValueExA(key_, "Zeta", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 4u);
}

TEST_F(Registry, EnumerationOfWhatDoesNotFit) {
  std::string longName(128, 'n');
  setDword(longName.c_str(), 7);
  set("wide", REG_BINARY, "12345678", 8);
  struct Case {
    DWORD index, nameRoom, dataRoom;
    LSTATUS result;
    DWORD dataSizeAfter;
  } cases[] = {
      {0, 128, 4, ERROR_MORE_DATA, 4},                                   // a 128-character name needs 129
      {0, 129, 4, ERROR_SUCCESS, 4},   {1, 129, 4, ERROR_MORE_DATA, 8},  // 8 bytes of data in 4
      {1, 129, 8, ERROR_SUCCESS, 8},   {2, 129, 8, ERROR_NO_MORE_ITEMS, 8},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.index * 1000 + c.nameRoom);
    char name[200];
    BYTE data[16];
    DWORD nameSize = c.nameRoom, dataSize = c.dataRoom, type;
    EXPECT_EQ(RegEnumValueA(key_, c.index, name, &nameSize, nullptr, &type, data, &dataSize), c.result);
    if (c.result == ERROR_SUCCESS) {
      // The length returned leaves out the NUL, so the name that needed room for 129 is reported
      // as 128; index 1 is "wide", with 4.
      EXPECT_EQ(nameSize, DWORD(c.index == 0 ? 128 : 4));
      EXPECT_EQ(dataSize, c.dataSizeAfter);
    }
    // Data that is too long reports the 8 bytes it needs. The row where the name is too long and
    // the row past the end are left out, so their dataSizeAfter is not checked.
    if (c.result == ERROR_MORE_DATA && c.index == 1) {
      EXPECT_EQ(dataSize, c.dataSizeAfter);
    }
  }
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  const char* path = "Software\\Tests\\ConcurrentWritersLoseNothing";
  Peer a({}), b({});
  // Both peers get their command before this test's own 60 writes and their answers are read only
  // after them, so that the three writers can overlap on one key.
  a.send(std::string("reg-fill ") + path + " a 60");
  b.send(std::string("reg-fill ") + path + " b 60");
  for (int i = 0; i < 60; ++i) setDword(("c" + std::to_string(i)).c_str(), DWORD(i));
  EXPECT_EQ(a.line(), "0");
  EXPECT_EQ(b.line(), "0");
  auto names = enumNames();
  // Three writers with 60 names each make 180; the prefixes keep the names apart, so a lost write
  // lowers the count. The last value of each, 59, is then read back.
  EXPECT_EQ(names.size(), 180u);
  for (const char* prefix : {"a", "b", "c"}) {
    DWORD v, size = 4;
    std::string name = std::string(prefix) + "59";
    EXPECT_EQ(RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 59u);
  }
}

}  // namespace
