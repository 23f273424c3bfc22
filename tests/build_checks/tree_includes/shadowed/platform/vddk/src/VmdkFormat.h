// A private header of the same name, first on the engine's own path.
#pragma once
int Parse();
