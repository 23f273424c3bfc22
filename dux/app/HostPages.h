// The host and cloud connection pages (the ones whose Next connects).
#pragma once

#include "dux/app/Wizard.h"

// The two cloud families (AWS, Azure), source and target; AddHostPages adds them.
void AddCloudPages(CPS_Dux_Converter& sheet);
