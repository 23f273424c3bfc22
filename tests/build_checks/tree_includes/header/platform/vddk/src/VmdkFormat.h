// A private header of the folder.
#pragma once
int Parse();
