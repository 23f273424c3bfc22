// A public header of the folder.
#pragma once
int Open();
