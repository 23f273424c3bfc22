// A header of the folder's own units.
#pragma once
int Common();
