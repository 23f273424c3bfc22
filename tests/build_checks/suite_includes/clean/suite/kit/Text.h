// a kit header
#pragma once
#include <string>
#include "code/common/time/Time.h"
