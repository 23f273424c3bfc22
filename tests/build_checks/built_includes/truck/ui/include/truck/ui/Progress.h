// The truck's ui (floor 2).
int progress();
