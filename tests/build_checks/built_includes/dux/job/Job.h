// The job (floor 6).
int job();
