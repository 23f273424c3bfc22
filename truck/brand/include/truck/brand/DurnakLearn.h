// The potentiometer learning dialog: the travel pedal and lift lever of the
// vehicle manager and the steering of the traction amplifier.
#pragma once

#include <afxwin.h>

#include "truck/brand/Durnak.h"

class CDurnakLearn : public CDialog {
 public:
  CDurnakLearn(CDurnak* client, CWnd* parent = nullptr);
  bool learned = false;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnSelChange();
  DECLARE_MESSAGE_MAP()

 private:
  void LearnTravel();
  void LearnSteer();
  void LearnLift();
  // Reads the matching general entries back; false (after "Unable to learn") when one failed.
  bool ReadBack(int node, std::initializer_list<std::pair<int, int>> objects, float* values = nullptr);
  CDurnak* client;
};
