// What the truck setup dialog's service buttons compute apart from the
// window: the settings file's text and the help topic of a software model.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct SettingsFileData {
  std::string serial, model, version, softwareModel;
  unsigned year = 0;
  bool hasOach = false, hasElevatedHeight = false, hasDrawbar = false;
  int oach = -1, elevatedHeight = -1;
  double dragSpeed = 0;
  int dataVersion = 0;
  std::vector<std::pair<std::string, bool>> checks;
  std::vector<std::pair<std::string, std::string>> choices, numerics;
  std::vector<std::pair<std::string, long>> meters;
};

// The file's bytes: labelled lines (the label padded with blanks to 30
// characters), CR LF line ends, texts in the ANSI code page.
std::string SettingsFileText(const SettingsFileData& data);

// The help page's topic for a software model number text ("1050" exactly,
// the others without regard to case); 0 for any other text.
int HelpTopicOf(const std::string& softwareModel);
