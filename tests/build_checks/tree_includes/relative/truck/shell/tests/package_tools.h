// A shared test helper of another folder.
#pragma once
inline int Package() { return 1; }
