/*
 * Finds the options a truck was ordered with in an ODBC database and sets entry fields from them
 * or checks the fields against them. ParseScanText turns a scanned text into year and serial
 * number, and LookUpConfiguration leads from the serial number over the sales order to pairs of
 * option name and value. ApplyScanPairs puts those pairs into a ScanTarget, and CompareScanPairs
 * lists the fields that differ from them. The record sets share one template, which takes table,
 * columns and parameter from a layout, so a query needs only its filter text and parameter member
 * set before it runs.
 */
#include "truck/shell/ConfigDb.h"

#include <cwctype>
#include <variant>

#include "truck/ui/ShellGlobals.h"

namespace {

// Asks for the size first and then reads into a buffer of that size. A value of another type, of
// no bytes or of more than 4096 is refused, and so is one that grew between the two calls. On
// failure out keeps its content.
bool ReadRegistryText(HKEY key, const char* name, CString* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 4096) return false;
  std::string buffer(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  // The second call sets size to the bytes actually read. Registry texts may be stored with or
  // without a closing zero, so any at the end are taken off.
  buffer.resize(size);
  while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
  *out = ToCString(buffer);
  return true;
}

// The database's names and choices match as the choice lists do: every
// letter the locale knows folds, not only the ASCII ones.
bool SameLetters(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// An empty prefix matches any text, which also holds for an empty value in FindChoiceEntry.
bool BeginsWithLetters(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && SameLetters(text.substr(0, prefix.size()), prefix);
}

// The value of the leading decimal digits (after blanks and a sign), as _wtoi.
int LeadingNumber(const std::wstring& s) {
  std::size_t i = 0;
  while (i < s.size() && std::iswspace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  long long v = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    v = v * 10 + (s[i] - L'0');
    // Held at the largest int in each step, so a long row of digits can overflow neither v nor the
    // cast. Without any digit the result is 0, and "12ab" gives 12.
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -v : v);
}

std::wstring TrimRight(std::wstring s) {
  while (!s.empty() && std::iswspace(s.back())) s.pop_back();
  return s;
}

// Compares whole entries and returns the first match, or -1 for none; FindChoiceEntry is content
// with a matching beginning.
int EntryOf(const std::vector<std::wstring>& entries, const std::wstring& value) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (SameLetters(entries[i], value)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Without the key or its values the defaults of ConfigDbSettings stay. An empty ConfigDatabase is
// ignored, but an empty ConfigDatabaseInit is taken over and makes LookUpConfiguration skip the
// statement.
ConfigDbSettings ConfigDbSettings::FromRegistry() {
  ConfigDbSettings s;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    CString value;
    if (ReadRegistryText(key, "ConfigDatabase", &value) && !value.IsEmpty()) s.connect = value;
    if (ReadRegistryText(key, "ConfigDatabaseInit", &value)) s.initStatement = value;
    RegCloseKey(key);
  }
  return s;
}

// MFC needs the number of parameters before the set is opened; the filters used here have one '?'
// each.
CConfigRecordset::CConfigRecordset(CDatabase* db) : CRecordset(db) { m_nParams = 1; }

// MFC asks for this when a set has to open a database itself. LookUpConfiguration passes an open
// one and does not depend on it.
CString CConfigRecordset::GetDefaultConnect() { return L"ODBC;" + ConfigDbSettings::FromRegistry().connect; }

namespace {

// A column or the filter's parameter: its name and the member it fills.
template <class Set>
struct Binding {
  const wchar_t* column;
  // The kind of member pointer held decides which RFX call moves the column.
  std::variant<long Set::*, float Set::*, CString Set::*, CTime Set::*> member;
};

// A record set's table, its output columns in order and its parameter.
template <class Set>
struct TableLayout {
  const wchar_t* table;
  std::vector<Binding<Set>> columns;
  Binding<Set> param;
  bool Set::*paramBound = nullptr;  // when set, the parameter is bound only while this member is true
};

// One overload per member type in Binding's variant; a new column type needs both an alternative
// there and an overload here.
void Exchange(CFieldExchange* pFX, const wchar_t* column, long& value) { RFX_Long(pFX, column, value); }
void Exchange(CFieldExchange* pFX, const wchar_t* column, float& value) { RFX_Single(pFX, column, value); }
void Exchange(CFieldExchange* pFX, const wchar_t* column, CString& value) { RFX_Text(pFX, column, value); }
void Exchange(CFieldExchange* pFX, const wchar_t* column, CTime& value) { RFX_Date(pFX, column, value); }

template <class Set>
void Exchange(CFieldExchange* pFX, Set& set, const Binding<Set>& binding) {
  std::visit([&](auto member) { Exchange(pFX, binding.column, set.*member); }, binding.member);
}

// Has no general definition, so a record set without its own layout below fails to link instead of
// running with a wrong table.
template <class Set>
const TableLayout<Set>& Layout();

template <>
const TableLayout<CO_FW01_SOFTWARE>& Layout<CO_FW01_SOFTWARE>() {
  using S = CO_FW01_SOFTWARE;
  // Built at the first call and then shared by all sets of this type, which is possible because it
  // holds member pointers and no object's data.
  static const TableLayout<S> layout{
      L"[dbo].[O_FW01_SOFTWARE]",
      {{L"[Id]", &S::m_Id}, {L"[VMSoftwareName]", &S::m_VMSoftwareName}, {L"[CreateDate]", &S::m_CreateDate}},
      {L"[VMSoftwareName]", &S::m_paramName}};
  return layout;
}

template <>
const TableLayout<CO_FW02_FW_OPTION>& Layout<CO_FW02_FW_OPTION>() {
  using S = CO_FW02_FW_OPTION;
  // The last entry names m_filtered, so this set can be opened without a filter while the
  // parameter stays unbound.
  static const TableLayout<S> layout{L"[dbo].[O_FW02_FW_OPTION]",
                                     {{L"[Id]", &S::m_Id},
                                      {L"[FirmwareOptionId]", &S::m_FirmwareOptionId},
                                      {L"[OptionDescription]", &S::m_OptionDescription},
                                      {L"[CreateDate]", &S::m_CreateDate}},
                                     {L"[FirmwareOptionId]", &S::m_paramOptionId},
                                     &S::m_filtered};
  return layout;
}

template <>
const TableLayout<CO_FW03_SW_FW_OPTION>& Layout<CO_FW03_SW_FW_OPTION>() {
  using S = CO_FW03_SW_FW_OPTION;
  static const TableLayout<S> layout{L"[dbo].[O_FW03_SW_FW_OPTION]",
                                     {{L"[Id]", &S::m_Id},
                                      {L"[SoftwareId]", &S::m_SoftwareId},
                                      {L"[SoftwareRevFrom]", &S::m_SoftwareRevFrom},
                                      {L"[SoftwareRevTo]", &S::m_SoftwareRevTo},
                                      {L"[FirmwareOptionId]", &S::m_FirmwareOptionId},
                                      {L"[TypeOfSetting]", &S::m_TypeOfSetting},
                                      {L"[SortSequence]", &S::m_SortSequence},
                                      {L"[DefaultValue]", &S::m_DefaultValue},
                                      {L"[CreateDate]", &S::m_CreateDate},
                                      {L"[DescriptionModelSpecific]", &S::m_DescriptionModelSpecific}},
                                     {L"[SoftwareId]", &S::m_paramSoftwareId}};
  return layout;
}

template <>
const TableLayout<CO_FW20_SO_SERIAL_NUMBER>& Layout<CO_FW20_SO_SERIAL_NUMBER>() {
  using S = CO_FW20_SO_SERIAL_NUMBER;
  static const TableLayout<S> layout{L"[dbo].[O_FW20_SO_SERIAL_NUMBER]",
                                     {{L"[id]", &S::m_id},
                                      {L"[SalesOrderNumber]", &S::m_SalesOrderNumber},
                                      {L"[SerialNumber]", &S::m_SerialNumber},
                                      {L"[LineNumber]", &S::m_LineNumber},
                                      {L"[CreateDate]", &S::m_CreateDate}},
                                     {L"[SerialNumber]", &S::m_paramSerial}};
  return layout;
}

template <>
const TableLayout<CO_FW20_SO_VALUE>& Layout<CO_FW20_SO_VALUE>() {
  using S = CO_FW20_SO_VALUE;
  static const TableLayout<S> layout{L"[dbo].[O_FW20_SO_VALUE]",
                                     {{L"[Id]", &S::m_Id},
                                      {L"[SalesOrderNumber]", &S::m_SalesOrderNumber},
                                      {L"[FirmwareOptionId]", &S::m_FirmwareOptionId},
                                      {L"[Value]", &S::m_Value},
                                      {L"[CreateDate]", &S::m_CreateDate},
                                      {L"[Source]", &S::m_Source}},
                                     {L"[SalesOrderNumber]", &S::m_paramSalesOrder}};
  return layout;
}

}  // namespace

template <class Set>
CConfigTable<Set>::CConfigTable(CDatabase* db) : CConfigRecordset(db) {
  // Taken from the layout, so the count MFC works with cannot drift from the columns
  // DoFieldExchange moves.
  m_nFields = static_cast<UINT>(Layout<Set>().columns.size());
}

template <class Set>
CString CConfigTable<Set>::GetDefaultSQL() {
  return Layout<Set>().table;
}

template <class Set>
void CConfigTable<Set>::DoFieldExchange(CFieldExchange* pFX) {
  const TableLayout<Set>& layout = Layout<Set>();
  // Holds only if Set itself derives from CConfigTable<Set>, as the member pointers belong to Set.
  Set& set = static_cast<Set&>(*this);
  // The field type applies to the RFX calls that follow it, so the columns must be moved before
  // the switch to param.
  pFX->SetFieldType(CFieldExchange::outputColumn);
  for (const Binding<Set>& column : layout.columns) Exchange(pFX, set, column);
  if (layout.paramBound && !(set.*layout.paramBound)) return;
  pFX->SetFieldType(CFieldExchange::param);
  Exchange(pFX, set, layout.param);
}

// The template's members are defined in this file alone, so a new record set needs its own line
// here for other files to link with it.
template class CConfigTable<CO_FW01_SOFTWARE>;
template class CConfigTable<CO_FW02_FW_OPTION>;
template class CConfigTable<CO_FW03_SW_FW_OPTION>;
template class CConfigTable<CO_FW20_SO_SERIAL_NUMBER>;
template class CConfigTable<CO_FW20_SO_VALUE>;

// Works in five queries: order of the serial number, values of the order, id of its software,
// options offered for that software, and their names. NotFound means that there is no order; Found
// can still come with empty pairs. Database errors leave as MFC exceptions. truncated may be null.
ScanLookup LookUpConfiguration(const CString& serial, const ConfigDbSettings& settings, std::vector<ScanPair>& pairs,
                               bool* truncated) {
  pairs.clear();
  if (truncated) *truncated = false;
  auto cut = [&] {
    if (truncated) *truncated = true;
  };
  CDatabase db;
  db.OpenEx(L"ODBC;" + settings.connect, CDatabase::noOdbcDialog);
  if (!settings.initStatement.IsEmpty()) db.ExecuteSQL(settings.initStatement);

  CO_FW20_SO_SERIAL_NUMBER serials(&db);
  serials.m_strFilter = L"[SerialNumber] = ?";
  serials.m_paramSerial = serial;
  serials.Open();
  // 0 stands for no order, so a row that holds order number 0 also counts as not found.
  const long salesOrder = serials.IsEOF() ? 0 : serials.m_SalesOrderNumber;
  serials.Close();
  if (salesOrder == 0) return ScanLookup::NotFound;

  std::vector<std::pair<long, std::wstring>> ordered;
  std::wstring software;
  CO_FW20_SO_VALUE values(&db);
  values.m_strFilter = L"[SalesOrderNumber] = ?";
  values.m_paramSalesOrder = salesOrder;
  for (values.Open(); !values.IsEOF(); values.MoveNext()) {
    // The value of option 1 names the software. It is taken before the limit is tested, so it is
    // found even in a row beyond kMaxPairs.
    if (values.m_FirmwareOptionId == 1) software = static_cast<const wchar_t*>(values.m_Value);
    if (ordered.size() < ScannedConfig::kMaxPairs)
      ordered.emplace_back(values.m_FirmwareOptionId, static_cast<const wchar_t*>(values.m_Value));
    else
      cut();
  }
  values.Close();

  CO_FW01_SOFTWARE softwareRows(&db);
  softwareRows.m_strFilter = L"[VMSoftwareName] = ?";
  softwareRows.m_paramName = software.c_str();
  softwareRows.Open();
  const long softwareId = softwareRows.IsEOF() ? 0 : softwareRows.m_Id;
  softwareRows.Close();

  CO_FW03_SW_FW_OPTION offered(&db);
  offered.m_strFilter = L"[SoftwareId] = ? AND ([TypeOfSetting] = 'FO' OR [TypeOfSetting] = 'FW')";
  offered.m_paramSoftwareId = softwareId;
  for (offered.Open(); !offered.IsEOF(); offered.MoveNext()) {
    // Pairs come in the order of the offered rows. If the order holds an option twice, as (7, "A")
    // and (7, "B"), an offered row for 7 takes "A", because the loop ends at its first match.
    for (const auto& [id, value] : ordered) {
      if (id != offered.m_FirmwareOptionId) continue;
      if (pairs.size() < ScannedConfig::kMaxPairs)
        pairs.push_back(ScanPair{static_cast<int>(id), std::wstring(), value});
      else
        cut();
      break;
    }
  }
  offered.Close();

  CO_FW02_FW_OPTION catalogue(&db);
  catalogue.Open();
  // Set together with the filter: the first Open has no '?' and must not bind a parameter, while
  // each Requery needs one.
  catalogue.m_filtered = true;
  catalogue.m_strFilter = L"[FirmwareOptionId] = ?";
  std::vector<ScanPair> kept;
  for (ScanPair& p : pairs) {
    catalogue.m_paramOptionId = p.id;
    catalogue.Requery();
    // An option without a catalogue row is dropped, since the pairs are matched to the fields by
    // name.
    if (!catalogue.IsEOF() && catalogue.m_FirmwareOptionId == p.id) {
      p.name = static_cast<const wchar_t*>(catalogue.m_OptionDescription);
      kept.push_back(std::move(p));
    }
  }
  catalogue.Close();
  pairs = std::move(kept);
  return ScanLookup::Found;
}

// Text of nothing but blanks gives an empty string.
std::wstring TrimScan(const std::wstring& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::iswspace(text[b])) ++b;
  while (e > b && std::iswspace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// With two or more dashes the characters at 4 and 5 are the year, and the year decides how many
// characters at the end form the serial number. "AB1-24-1234567" gives 2024 and the last seven,
// 1234567; "AB1-21-12345" gives 2021 and the last five, 12345. Text without dashes gives year 0
// and its last five characters.
void ParseScanText(const std::wstring& text, int& year, int& serial) {
  const std::wstring t = TrimScan(text);
  std::size_t dashes = 0;
  for (wchar_t c : t) dashes += c == L'-';
  std::wstring yearText = L"0";
  if (dashes >= 2 && t.size() >= 6) yearText = L"20" + t.substr(4, 2);
  year = LeadingNumber(yearText);
  const std::size_t digits = year >= 2023 ? 7 : 5;
  // A text no longer than the digits wanted is read whole, which also keeps the subtraction from
  // wrapping.
  serial = LeadingNumber(t.size() > digits ? t.substr(t.size() - digits) : t);
}

// Starts at entry 1 and looks at entry 0 last, so entry 0 is returned only if no other begins with
// the value: "A" in {"AB", "A", "ABC"} gives 1. An empty list skips the loop and with it the
// division by 0.
int FindChoiceEntry(const std::vector<std::wstring>& entries, const std::wstring& value) {
  const std::size_t n = entries.size();
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t i = k % n;
    if (BeginsWithLetters(entries[i], value)) return static_cast<int>(i);
  }
  return -1;
}

// Returns false only for an unknown model; pairs before it have then been applied already, and
// message is empty. Otherwise message lists the check and choice names that no pair could set.
// setChecked must be given whenever there are check names, while the other callbacks may be empty.
bool ApplyScanPairs(const std::vector<ScanPair>& pairs, ScanTarget& target, std::wstring& message) {
  message.clear();
  for (const ScanPair& p : pairs) {
    if (SameLetters(p.name, L"Model")) {
      const int entry = EntryOf(target.modelEntries, p.value);
      if (entry < 0) {
        AfxMessageBox((L"Invalid submodel. Submodel " + p.value + L" does not exist.").c_str());
        return false;
      }
      if (target.chooseEntry) target.chooseEntry(entry);
      target.chosenEntry = entry;
    } else if (SameLetters(p.name, L"Oach")) {
      if (target.setOach) target.setOach(LeadingNumber(p.value));
    } else if (SameLetters(p.name, L"Elevated Height")) {
      if (target.setElevatedHeight) target.setElevatedHeight(LeadingNumber(p.value));
    }
  }
  for (std::size_t i = 0; i < target.checkNames.size(); ++i) {
    const ScanPair* found = nullptr;
    // Only the first pair of this name counts for a check.
    for (const ScanPair& p : pairs)
      if (SameLetters(p.name, target.checkNames[i])) {
        found = &p;
        break;
      }
    if (found)
      target.setChecked(i, found->value == L"Y");
    else
      message += target.checkNames[i] + L"\n";
  }
  for (std::size_t i = 0; i < target.choices.size(); ++i) {
    ScanTarget::Choice& c = target.choices[i];
    const std::wstring name = TrimRight(c.name);
    bool done = false;
    for (const ScanPair& p : pairs) {
      if (!SameLetters(p.name, name)) continue;
      const int entry = FindChoiceEntry(c.entries, p.value);
      // A value that fits no entry does not end the search; a later pair of the same name may
      // still fit.
      if (entry < 0) continue;
      c.selected = entry;
      if (target.selectChoice) target.selectChoice(i, entry);
      done = true;
      break;
    }
    if (!done) message += c.name + L"\n";
  }
  return true;
}

// Changes nothing in target and returns an empty text when all agree. It goes by the pairs, so
// unlike ApplyScanPairs it does not report a check or choice that has no pair.
std::wstring CompareScanPairs(const std::vector<ScanPair>& pairs, const ScanTarget& target) {
  std::wstring message;
  for (const ScanPair& p : pairs) {
    if (SameLetters(p.name, L"Model")) {
      if (EntryOf(target.modelEntries, p.value) != target.chosenEntry) message += L"Model\n";
    } else if (SameLetters(p.name, L"Oach")) {
      if (LeadingNumber(p.value) != target.oachEntered) message += L"OACH(in)\n";
    } else if (SameLetters(p.name, L"Elevated Height")) {
      if (LeadingNumber(p.value) != target.elevatedHeightEntered) message += L"Elev Ht(in)\n";
    }
  }
  for (std::size_t i = 0; i < target.checkNames.size(); ++i) {
    for (const ScanPair& p : pairs) {
      if (!SameLetters(p.name, target.checkNames[i])) continue;
      if ((p.value != L"N") != target.isChecked(i)) message += target.checkNames[i] + L"\n";
      break;
    }
  }
  // Repeats the search ApplyScanPairs uses, so a choice still as applied from its pair finds the
  // same entry again and is not listed.
  for (const ScanTarget::Choice& c : target.choices) {
    const std::wstring name = TrimRight(c.name);
    for (const ScanPair& p : pairs)
      if (SameLetters(p.name, name) && FindChoiceEntry(c.entries, p.value) != c.selected) message += c.name + L"\n";
  }
  return message;
}
