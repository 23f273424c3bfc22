// A header beside the binding's source.
#pragma once
#include "kvxwin.h"
