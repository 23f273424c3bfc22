// The kit (floor 2).
int kit();
