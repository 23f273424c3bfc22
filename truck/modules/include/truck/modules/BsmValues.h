// The battery state module (BSM) behind a gateway module's mailbox: the two
// mailbox flavours (the APM00's 18-byte frame at a 16-bit address, the
// warehouse accessory's 12-byte frame at a 32-bit address), the values
// record with its nineteen list rows, and the read, edit and clear
// operations that the BSM dialogs run. Plain C++ over CErgIf; failures are
// reported through LinkMessageBox, waits go through LinkSleep.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CErgIf;

// The APM00's mailbox address, read last from its version block, and
// whether one has been read at all in this program run.
extern std::uint16_t g_bsmMailboxAddress;
extern bool g_bsmMailboxKnown;

// One gateway's mailbox: read and write exchanges of the BSM commands.
class BsmMailbox {
 public:
  virtual ~BsmMailbox() = default;

  // One read exchange; on true the answer's data bytes are in answer.
  bool ReadBsm(std::uint8_t code);
  // One write exchange of request (d0 to d7) with its verification.
  bool WriteBsm(std::uint8_t code);

  std::array<std::uint8_t, 14> answer{};  // d0.. of the last accepted answer
  std::array<std::uint8_t, 8> request{};  // d0..d7 of the next write

 protected:
  struct Shape {
    int frameSize;    // 18 or 12
    int dataOffset;   // 3 or 4
    int answerBytes;  // data bytes an answer carries
    int readPolls;    // polls per read attempt
    int writePolls;   // polls per write attempt
    bool endMarker;   // the answer counts only while the last byte reads 7
  };
  explicit BsmMailbox(const Shape& shape) : shape_(shape) {}
  virtual bool WriteFrame(const std::uint8_t* bytes, int count) = 0;  // from offset 0
  virtual bool ReadFrame(std::uint8_t* bytes) = 0;                    // the whole frame

 private:
  bool Accepted(const std::uint8_t* frame) const;
  std::vector<std::uint8_t> WriteRequestFrame(std::uint8_t code) const;
  Shape shape_;
};

// The APM00 gateway: 18 bytes at g_bsmMailboxAddress (16-bit memory).
class Apm0BsmMailbox : public BsmMailbox {
 public:
  explicit Apm0BsmMailbox(CErgIf& link);

 protected:
  bool WriteFrame(const std::uint8_t* bytes, int count) override;
  bool ReadFrame(std::uint8_t* bytes) override;

 private:
  CErgIf& link_;
};

// The warehouse accessory gateway: 12 bytes at a 32-bit address; byte 3 is
// the active byte that the dialog holds at 1 while it is open.
class AccessoryBsmMailbox : public BsmMailbox {
 public:
  AccessoryBsmMailbox(CErgIf& link, std::uint32_t address);
  bool SetActive(bool on);
  std::uint32_t address() const { return address_; }

 protected:
  bool WriteFrame(const std::uint8_t* bytes, int count) override;
  bool ReadFrame(std::uint8_t* bytes) override;

 private:
  CErgIf& link_;
  std::uint32_t address_;
};

// The values last read or written.
struct BsmValues {
  std::uint8_t bsocCutout = 0;
  std::uint8_t nominalVoltage = 0;
  std::uint8_t batteryType = 0;
  std::uint16_t weight = 0;
  std::uint8_t probeOption = 0;
  std::uint16_t voltage = 0;     // hundredths of a volt
  std::int32_t current = 0;      // thousandths of an ampere
  std::int16_t temperature = 0;  // hundredths of a degree C
  std::uint16_t ahRating = 0;
  std::uint8_t spare[3] = {};
  std::uint8_t clearCode = 0;
  std::uint8_t clearAh = 0;
  char name[13] = {};
  std::uint8_t stateOfCharge = 0;
  char faultSlots[5][2] = {};
  bool faultSlotUsed[5] = {};
  std::uint8_t waterLevel = 0;
  std::int32_t ahDischarge = 0;
  std::int32_t ahRegen = 0;
  std::int32_t ahFastCharge = 0;
  std::int32_t ahNormalCharge = 0;
  std::int32_t ahEqualizingCharge = 0;
  int lastFaultSlot = 0;
};

// One row of the value list. data: 1 editable, 0 read-only, -1 fault present.
struct BsmRow {
  std::string item;
  std::string value;
  int data = 0;
};

enum : int { kBsmRowCount = 19, kBsmNameRow = 0, kBsmFaultRow = 11, kBsmVersionRow = 18 };

// How the entry dialog is set up for an editable row.
struct BsmEntrySetup {
  int mode = 0;  // 0 list, 1 number, 2 text
  std::vector<std::string> entries;
  int multiplier = 1;
  int minimum = 0;
  int maximum = 100;
};

// The nineteen item names and their editable flags in list order.
const std::array<BsmRow, kBsmRowCount>& BsmDefaultRows();
// The twelve plate types of the battery type list.
const std::vector<std::string>& BsmPlateTypes();

class BsmEditor {
 public:
  explicit BsmEditor(BsmMailbox& box);

  // "Read From BSM": every value into the record and the rows. False when
  // a read other than a fault poll failed (the message has been shown).
  bool ReadAll();
  // A row whose item data is 1 and whose group has been read in this
  // editor.
  bool Editable(int row) const;
  BsmEntrySetup SetupFor(int row) const;
  // Stores the entered text (and, for list rows, the chosen index) and
  // writes its group; on failure the old value goes back and "Unable to
  // write data" is shown.
  bool ApplyEdit(int row, const std::string& text, int chosenIndex);
  // "Clear Code M5/C005" and "Clear AH Meters" after the question.
  void ClearCode();
  void ClearAhMeters();
  // The software loader's block callbacks (0x38 and 0x39).
  bool WriteBlock(const std::uint8_t* bytes);
  bool ReadBlock(std::uint8_t* bytes);
  // Row 0 becomes the editable "Battery Name" row.
  void MakeNameEditable();

  std::array<BsmRow, kBsmRowCount> rows;
  BsmValues values;
  std::string version;
  // Called with a row whenever its value text changes.
  std::vector<int> changedRows;

 private:
  enum Group { kNone = -1, kName, kVoltageTypeWeight, kProbeRating, kCutout };
  static Group GroupOf(int row);
  bool Read(std::uint8_t code);
  void Decode(std::uint8_t code);
  void FaultPoll();
  void SetRow(int row, const std::string& text);
  void Fill(std::uint8_t code);
  bool GroupWrite(std::uint8_t code);
  bool WriteGroupOf(int row);
  void ShowRow(int row);

  BsmMailbox& box_;
  bool groupRead_[4] = {};
};

// Formatting pieces, for the dialogs and the tests.
std::string BsmFormat(const char* format, double value);
std::string BsmFormat(const char* format, int value);
std::int32_t BsmS24(const std::uint8_t* p);
