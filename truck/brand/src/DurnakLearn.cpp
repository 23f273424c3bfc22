/*
 * A dialog that leads the operator through teaching the truck its travel, steer and lift
 * potentiometers. Choosing a list entry starts a blocking sequence of message boxes, in which
 * parameter writes switch learning on and off around the operator's movements. A failed write
 * throws and ends the sequence. Afterwards ReadBack fetches the learned limits from the node into
 * the client's general table.
 */
#include "truck/brand/DurnakLearn.h"

#include "truck/brand/resource.h"

BEGIN_MESSAGE_MAP(CDurnakLearn, CDialog)
ON_LBN_SELCHANGE(IDC_LEARN_LIST, &CDurnakLearn::OnSelChange)
END_MESSAGE_MAP()

CDurnakLearn::CDurnakLearn(CDurnak* c, CWnd* parent) : CDialog(IDD_DURNAK_LEARN, parent), client(c) {
  RegisterBrandResources();
}

// Steer is offered only for amplifier kinds 2 and 5, Lift only without an armrest. The client is
// used here, so it must not be null.
BOOL CDurnakLearn::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_LEARN_LIST));
  int pos = 0;
  list->InsertString(pos++, L"Travel");
  if (client->tractionAmplifierKind == 2 || client->tractionAmplifierKind == 5) list->InsertString(pos++, L"Steer");
  if (!client->armrestPresent.load()) list->InsertString(pos++, L"Lift");
  return TRUE;
}

// Dispatches by text because positions vary: with kind 1 and no armrest, Lift is at position 1,
// where Steer would otherwise be. The strings must match those inserted in OnInitDialog.
void CDurnakLearn::OnSelChange() {
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_LEARN_LIST));
  const int sel = list->GetCurSel();
  if (sel < 0) return;
  CString text;
  list->GetText(sel, text);
  if (text == L"Travel")
    LearnTravel();
  else if (text == L"Steer")
    LearnSteer();
  else if (text == L"Lift")
    LearnLift();
}

// Updates the matching table entries of one node in place. Results in values follow the order of
// objects, not of the table, and values may be null. The first failed read ends it with false,
// with earlier entries already updated.
bool CDurnakLearn::ReadBack(int node, std::initializer_list<std::pair<int, int>> objects, float* values) {
  int k = 0;
  for (truck::TruckParam& e : client->generalTable()) {
    if (e.node != node) continue;
    int slot = 0;
    for (auto [index, sub] : objects) {
      if (e.index == index && e.subIndex == sub) {
        std::int32_t v = 0;
        if (!client->ReadParameter(node, e.index, e.subIndex, &v)) {
          AfxMessageBox(L"Unable to learn");
          return false;
        }
        e.value = float(v);
        if (values) values[slot] = float(v);
        ++k;
      }
      ++slot;
    }
  }
  learned = true;
  return true;
}

void CDurnakLearn::LearnTravel() {
  if (AfxMessageBox(L"Learn Travel Potentiometer?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  try {
    std::int32_t port1 = 0, port2 = 0;
    if (!client->ReadParameter(4, 0x2002, 0x0C, &port1)) {
      AfxMessageBox(L"Unable to read port1, try a truck re-key", MB_ICONERROR);
    } else {
      // Bit 0x20 of port1 selects which port2 bits signal a released pedal in the loop below.
      const int kind = (port1 & 0x20) ? 1 : 2;
      client->WriteParameter(4, 0x2003, 7, 1, true);
      AfxMessageBox(L"Depress Drive or Fwd Pedal completely, then release; Select OK when done");
      bool ok = true;
      for (;;) {
        if (!client->ReadParameter(4, 0x2002, 0x0D, &port2)) {
          AfxMessageBox(L"Unable to read port2, try a truck re-key", MB_ICONERROR);
          ok = false;
          break;
        }
        // Kind 1 needs bit 0; kind 2 needs bits 1 and 2 together, so a port2 of 4 still counts as
        // pressed and 6 as released. The message box holds the loop until the operator confirms,
        // then the port is read afresh.
        const bool released = (kind == 1 && (port2 & 1)) || (kind == 2 && (port2 & 6) == 6);
        if (released) break;
        AfxMessageBox(L"Pedal not released, Please release!");
      }
      if (ok) {
        client->WriteParameter(4, 0x2003, 7, 0, true);
        AfxMessageBox(L"Done learning Traction pot!");
      }
    }
  } catch (const CDurnak::WriteEx&) {
  }
  ReadBack(4, {{0x2006, 0x16}, {0x2006, 0x17}});
}

void CDurnakLearn::LearnSteer() {
  if (AfxMessageBox(L"Learn Steer Potentiometer?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  try {
    const struct {
      std::uint16_t index;
      const wchar_t* prompt;
    } steps[] = {{0x20F9, L"Set Steer to Max steer Right position, then hit OK"},
                 {0x20F3, L"Set Steer to Max steer left position, then hit OK"},
                 {0x2098, L"Set Steer to center position, then hit OK"}};
    // Each position is bracketed by writing 1 before the prompt and 0 after it, so the operator
    // moves the steering while that step is active. Subindex 1 is the switch; the results are read
    // later from subindex 2.
    for (const auto& s : steps) {
      client->WriteParameter(2, s.index, 1, 1, true);
      AfxMessageBox(s.prompt);
      client->WriteParameter(2, s.index, 1, 0, true);
    }
    if (client->tractionAmplifierKind == 5) client->WriteParameter(2, 0x2301, 3, 1, true);
    client->StoreParameters(2);
  } catch (const CDurnak::WriteEx&) {
  }
  float v[3] = {0, 0, 0};  // centre, left, right
  // Kind 5 requires left < centre < right, strictly: 100, 500, 900 passes, while 500, 500, 900
  // brings the warning. The values are compared only if every read succeeded.
  if (ReadBack(2, {{0x2098, 2}, {0x20F3, 2}, {0x20F9, 2}}, v) && client->tractionAmplifierKind == 5 &&
      !(v[1] < v[0] && v[0] < v[2]))
    AfxMessageBox(
        L"WARNING!\nLearn Values are inconsistant and truck may steer incorrectly.\nPlease retry learn "
        L"steer");
}

void CDurnakLearn::LearnLift() {
  if (AfxMessageBox(L"Learn Lift Potentiometer?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  // Repeats until bit 0 of port0 reports neutral, and gives up only when the port cannot be read.
  // It is used before learning starts and again before it is ended, so both switches happen with
  // the lever at rest.
  auto neutral = [this]() {
    for (;;) {
      std::int32_t port0 = 0;
      if (!client->ReadParameter(4, 0x2002, 0x0B, &port0)) {
        AfxMessageBox(L"Unable to read port0, try a truck re-key", MB_ICONERROR);
        return false;
      }
      if (port0 & 1) return true;
      AfxMessageBox(L"Return lever to neutral; the hit OK");
    }
  };
  try {
    if (neutral()) {
      client->WriteParameter(4, 0x2003, 8, 1, true);
      AfxMessageBox(L"Pull Lever back completely, then release; Select OK when done");
      if (neutral()) {
        client->WriteParameter(4, 0x2003, 8, 0, true);
        AfxMessageBox(L"Done learning Lift pot!");
      }
    }
  } catch (const CDurnak::WriteEx&) {
  }
  ReadBack(4, {{0x2006, 7}, {0x2006, 8}});
}
